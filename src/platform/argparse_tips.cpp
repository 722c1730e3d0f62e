// Tips under an unknown long option: where an option typed before its
// command belongs, with the whole line again and every such option moved,
// or else commands that take it, a positional it seems to mean, a near name.
#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>

#include "platform/argparse.hpp"
#include "platform/argparse_detail.hpp"
#include "platform/unicode.hpp"

namespace kestrune::argparse::detail {

namespace {

// The options of the commands below the one where an unknown option was
// met, by name, so that each word of a long line is looked up at once.
class Reach {
public:
    explicit Reach(const Command& top) { add(top); }

    // The options named `--name` of the commands below `cmd`, the help
    // commands excepted: those the words after it can still reach.
    std::vector<const Arg*> below(const Command& cmd, std::string_view name) const {
        std::vector<const Arg*> found;
        auto span = spans_.find(&cmd);
        auto named = by_name_.find(name);
        if (span == spans_.end() || named == by_name_.end()) return found;
        for (const auto& [number, arg] : named->second)
            if (number > span->second.first && number < span->second.second) found.push_back(arg);
        return found;
    }

    // Whether `word` is an option of `cmd` or of a command below it, as the
    // parser would read it there: another option rather than a value.
    bool known_option(const Command& cmd, std::string_view word) const {
        if (!looks_like_option(word)) return false;
        if (word.starts_with("--")) {
            std::string_view body = word.substr(2);
            std::string_view name = body.substr(0, body.find('='));
            return find_long(cmd, name) || !below(cmd, name).empty();
        }
        return std::all_of(word.begin() + 1, word.end(), [&](char c) { return find_short(cmd, c) != nullptr; });
    }

private:
    // Numbers the commands in depth-first order; those below a command have
    // the numbers between its own and the end of its span.
    void add(const Command& cmd) {
        const std::size_t number = count_++;
        for (const Arg& a : cmd.args) {
            if (a.positional) continue;
            by_name_[a.long_name].emplace_back(number, &a);
            for (const std::string& alias : a.hidden_aliases) by_name_[alias].emplace_back(number, &a);
        }
        for (const Command& sub : cmd.subcommands)
            if (!sub.is_help_command) add(sub);
        spans_[&cmd] = {number, count_};
    }

    std::size_t count_ = 0;
    std::map<const Command*, std::pair<std::size_t, std::size_t>> spans_;
    std::map<std::string, std::vector<std::pair<std::size_t, const Arg*>>, std::less<>> by_name_;
};

// An option met while the line is read that the command where it stands
// does not know: one typed before its command, or a mistake.
struct Stray {
    std::size_t at = 0;  // its word
    std::string name;
    std::optional<std::string> attached;  // "--name=value"
    std::size_t stood = 0;                // the command where it stands, as an index into Reading::commands
    bool takes_next = false;              // the next word was read as its value
};

// One way to read the words after an unknown option, as the parser would
// read them once the options were in their places.
struct Reading {
    std::vector<const Command*> commands;  // from the command where the reading began down to the last one named
    std::vector<std::size_t> after;        // for each command, the index after the word naming it
    std::vector<std::string> path;         // the words naming the last command, below the root
    std::vector<Stray> strays;             // the unknown option first
    bool whole = true;                     // the commands take every word read

    const Command& cmd() const { return *commands.back(); }
    void enter(const Command* sub, std::size_t after_word) {
        commands.push_back(sub);
        after.push_back(after_word);
        path.push_back(sub->name);
    }
    // The words naming commands[k], below the root.
    std::vector<std::string> path_to(std::size_t k) const {
        return {path.begin(), path.end() - static_cast<std::ptrdiff_t>(commands.size() - 1 - k)};
    }
};

// Readings tried at most, and the longest line read in more than one way:
// beyond them each option takes the reading its commands suggest first.
constexpr std::size_t kReadings = 64;
constexpr std::size_t kBranchingWords = 256;

// The readings of the words after an unknown option, up to "--" or a word
// that ends the reading, in the order of preference. An option of the
// command at hand takes its value by its own rule. A stray one is read both
// with and without the next word as its value, since which command takes it
// is not known yet: first with it when a command below takes a value there,
// unless the word is an option those commands know. One that no command
// below has is read first as the parser reads an unknown option: alone.
class LineReader {
public:
    LineReader(const std::vector<std::string>& args, const Reach& reach) : args_(args), reach_(reach) {}

    std::vector<Reading> read(Reading start, std::size_t positional_index, Stray first) {
        Place place{std::move(start), positional_index, 0};
        place.from = stray(place, std::move(first));
        words(std::move(place));
        // The other ways, the last one left first: the order a depth-first
        // search over each option's two readings would take.
        while (!others_.empty()) {
            Place other = std::move(others_.back());
            others_.pop_back();
            words(std::move(other));
        }
        return std::move(readings_);
    }

private:
    // A reading under way and where it goes on.
    struct Place {
        Reading reading;
        std::size_t positional_index = 0;
        std::size_t from = 0;
    };

    bool value_first(const Command& cmd, const std::string& name, std::string_view word) const {
        bool any_set = false;
        bool by_rule = false;
        for (const Arg* a : reach_.below(cmd, name)) {
            if (a->action != ArgAction::Set) continue;
            any_set = true;
            by_rule = by_rule || takes_as_value(*a, word);
        }
        if (!any_set) return false;
        if (!looks_like_option(word)) return true;
        return by_rule || !reach_.known_option(cmd, word);
    }

    // Adds the stray option to the reading, keeps the other way to read it
    // for later, and gives the index where the reading goes on.
    std::size_t stray(Place& place, Stray s) {
        const std::size_t next = s.at + 1;
        s.stood = place.reading.commands.size() - 1;
        if (s.attached || next >= args_.size() || args_[next] == "--") {
            place.reading.strays.push_back(std::move(s));
            return next;
        }
        const bool first_choice = value_first(place.reading.cmd(), s.name, args_[next]);
        if (args_.size() <= kBranchingWords && readings_.size() + others_.size() + 1 < kReadings) {
            Place other = place;
            other.reading.strays.push_back(s);
            other.reading.strays.back().takes_next = !first_choice;
            other.from = first_choice ? next : next + 1;
            others_.push_back(std::move(other));
        }
        s.takes_next = first_choice;
        place.reading.strays.push_back(std::move(s));
        return first_choice ? next + 1 : next;
    }

    void words(Place place) {
        Reading& reading = place.reading;
        std::size_t& positional_index = place.positional_index;
        for (std::size_t i = place.from; i < args_.size() && args_[i] != "--";) {
            const Command& cmd = reading.cmd();
            const std::string& word = args_[i];
            if (word.starts_with("--")) {
                std::string_view body = std::string_view(word).substr(2);
                const std::size_t eq = body.find('=');
                const std::string name(body.substr(0, eq));
                if (const Arg* arg = find_long(cmd, name)) {
                    const bool takes_next = eq == std::string_view::npos && arg->action == ArgAction::Set &&
                                            i + 1 < args_.size() && takes_as_value(*arg, args_[i + 1]);
                    i += takes_next ? 2 : 1;
                    continue;
                }
                std::optional<std::string> attached;
                if (eq != std::string_view::npos) attached = std::string(body.substr(eq + 1));
                i = stray(place, Stray{i, name, std::move(attached)});
                continue;
            }
            ++i;
            if (looks_like_option(word)) {  // only the built-in -h and -V exist
                if (!reach_.known_option(cmd, word)) reading.whole = false;
                continue;
            }
            auto positionals = positionals_of(cmd);
            if (!cmd.subcommands.empty() && positional_index == 0) {
                const Command* sub = cmd.find_subcommand(word);
                if (sub && sub->is_help_command) break;
                if (sub) {
                    reading.enter(sub, i);
                    positional_index = 0;
                    continue;
                }
                if (positionals.empty()) {
                    reading.whole = false;
                    break;
                }
            }
            if (positional_index >= positionals.size()) reading.whole = false;
            else if (!positionals[positional_index]->repeatable) ++positional_index;
        }
        readings_.push_back(std::move(reading));
    }

    const std::vector<std::string>& args_;
    const Reach& reach_;
    std::vector<Place> others_;
    std::vector<Reading> readings_;
};

// How a stray option fits the commands a reading names.
enum class Fit {
    Takes,          // a command below where it stands takes it as it was read
    NeedsValue,     // one takes it, but with a value it was not given
    RefusesValue,   // one takes it as a flag, and it was given "=value"
    Astray,         // none takes it so
};

struct Home {
    Fit fit = Fit::Astray;
    const Arg* arg = nullptr;
    std::size_t command = 0;  // index into Reading::commands
};

// The deepest command of the reading below where the option stands that has it.
Home home_of(const Reading& reading, const Stray& s) {
    for (std::size_t k = reading.commands.size(); k-- > s.stood + 1;) {
        const Arg* arg = find_long(*reading.commands[k], s.name);
        if (!arg) continue;
        const bool set = arg->action == ArgAction::Set;
        Fit fit = Fit::Astray;
        if (s.attached) fit = set ? Fit::Takes : arg->action == ArgAction::Flag ? Fit::RefusesValue : Fit::Astray;
        else if (s.takes_next) fit = set ? Fit::Takes : Fit::Astray;
        else if (arg->action == ArgAction::Flag || (set && arg->value_optional)) fit = Fit::Takes;
        else if (set) fit = Fit::NeedsValue;
        return Home{fit, arg, k};
    }
    return Home{};
}

// Of the readings `keep` accepts, the first that takes every word and leaves
// the fewest later options out of place; nullptr when it accepts none.
template <class Keep>
const Reading* best_reading(const std::vector<Reading>& readings, Keep keep) {
    const Reading* best = nullptr;
    std::size_t best_astray = 0;
    for (const Reading& r : readings) {
        if (!keep(r)) continue;
        std::size_t astray = 0;
        for (std::size_t k = 1; k < r.strays.size(); ++k)
            if (home_of(r, r.strays[k]).fit != Fit::Takes) ++astray;
        if (!best || r.whole > best->whole || (r.whole == best->whole && astray < best_astray)) {
            best = &r;
            best_astray = astray;
        }
    }
    return best;
}

// A word of a command line as a POSIX shell reads it back: bare when every
// character is literal to any shell, else in single quotes, a quote inside
// written '\''. Non-ASCII text is quoted too, as shells differ on it.
std::string shell_word(std::string_view word) {
    auto literal = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    };
    std::string text = unicode::lossy_utf8(word);
    // A leading "=" names a program's path in zsh.
    if (!text.empty() && text[0] != '=' && std::all_of(text.begin(), text.end(), literal)) return text;
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The line again with every option that has a home in the reading moved
// after the words naming its command, with its value when it took one: as
// "--name=value" where the option would not take the word as a separate
// value, and with the value's placeholder where it needs one.
std::string moved_line(std::string_view bin, const std::vector<std::string>& args, const Reading& reading) {
    std::vector<bool> moved(args.size(), false);
    std::map<std::size_t, std::string> after;  // by the index of the word they follow
    for (const Stray& s : reading.strays) {
        const Home home = home_of(reading, s);
        if (home.fit == Fit::Astray) continue;
        std::string form = "--" + s.name;
        moved[s.at] = true;
        if (s.attached) {
            form += "=" + shell_word(*s.attached);
        } else if (s.takes_next) {
            const std::string& value = args[s.at + 1];
            form += (takes_as_value(*home.arg, value) ? " " : "=") + shell_word(value);
            moved[s.at + 1] = true;
        } else if (home.fit == Fit::NeedsValue) {
            form += " <" + home.arg->value_name + ">";
        }
        after[reading.after[home.command] - 1] += " " + form;
    }
    std::string line = shell_word(bin);
    for (std::size_t k = 1; k < args.size(); ++k) {
        if (!moved[k]) line += " " + shell_word(args[k]);
        if (auto it = after.find(k); it != after.end()) line += it->second;
    }
    return line;
}

// The commands below `cmd` that have an option `--name` of their own,
// nearest first: their paths (as words after `cmd`) and the options.
struct Owner {
    std::vector<std::string> path;
    const Arg* arg = nullptr;
};

std::vector<Owner> commands_with_option(const Command& cmd, std::string_view name) {
    std::vector<Owner> found;
    std::vector<std::pair<const Command*, std::vector<std::string>>> queue{{&cmd, {}}};
    for (std::size_t next = 0; next < queue.size(); ++next) {
        auto [at, words] = queue[next];
        for (const Command& sub : at->subcommands) {
            if (sub.hidden || sub.is_help_command) continue;
            std::vector<std::string> path = words;
            path.push_back(sub.name);
            for (const Arg& a : sub.args)
                if (!a.positional && !a.hidden && !a.global && a.long_name == name) found.push_back({path, &a});
            queue.emplace_back(&sub, std::move(path));
        }
    }
    return found;
}

// The names of commands in a tip: "'a'", "'a' and 'b'", "'a', 'b' and 'c'".
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += k + 1 == names.size() ? " and " : ", ";
        out += "'" + names[k] + "'";
    }
    return out;
}

// A positional that `--name` seems to mean: its id or value name holds the
// name as a word ("--key" for <ID_OR_KEY>).
const Arg* positional_named(const Command& cmd, std::string_view name) {
    const std::string wanted = unicode::ascii_lower(name);
    for (const Arg& a : cmd.args) {
        if (!a.positional || a.hidden) continue;
        std::string id = unicode::ascii_lower(a.id) + "_";
        for (std::size_t start = 0, end; (end = id.find('_', start)) != std::string::npos; start = end + 1)
            if (id.compare(start, end - start, wanted) == 0) return &a;
    }
    return nullptr;
}

// A value within a command line that a tip shows: an empty one can only be
// typed quoted.
std::string typed(std::string_view value) {
    return value.empty() ? "''" : unicode::lossy_utf8(value);
}

}  // namespace

std::vector<std::string> unknown_option_tips(const TipPlace& place, std::string_view name,
                                             const std::optional<std::string>& attached,
                                             const std::vector<std::string>& args, std::size_t next) {
    const std::string lossy = unicode::lossy_utf8(name);
    const std::string shown = "--" + lossy;
    const Command& here_cmd = *place.cmd;

    // The option typed before the command that takes it: the whole line
    // again, with it and every other option that stands before its command
    // moved after the command's words.
    Reading start;
    start.commands = {place.cmd};
    start.after = {0};
    start.path = place.path;
    const Reach reach(here_cmd);
    const std::vector<Reading> readings =
        LineReader(args, reach).read(std::move(start), place.positional_index, Stray{next - 1, std::string(name), attached});
    const Reading* placed = best_reading(readings, [](const Reading& r) {
        return home_of(r, r.strays.front()).fit != Fit::Astray;
    });
    if (placed) {
        const Home home = home_of(*placed, placed->strays.front());
        if (home.fit == Fit::RefusesValue) {
            return {"'" + shown + "' belongs after the command '" +
                    command_line(place.bin, placed->path_to(home.command)) +
                    "' and takes no value"};
        }
        return {"'" + shown + "' belongs after the command" + (home.fit == Fit::NeedsValue ? " and needs a value" : "") +
                ": '" + moved_line(place.bin, args, *placed) + "'"};
    }

    std::optional<std::string> value = attached;
    if (!value && next < args.size() && !looks_like_option(args[next])) value = args[next];
    std::vector<std::string> names;
    for (const Arg& a : here_cmd.args)
        if (!a.positional && !a.hidden && !a.long_name.empty()) names.push_back(a.long_name);
    const std::string here = command_line(place.bin, place.path);
    auto elsewhere = commands_with_option(here_cmd, lossy);
    const Arg* positional = positional_named(here_cmd, lossy);
    std::string near = closest(lossy, names);
    if (!elsewhere.empty()) {
        // The command the words name, read with a value when a command that
        // has the option would take one there.
        const bool has_value_word = attached || next < args.size();
        const bool value_reading =
            has_value_word && std::any_of(elsewhere.begin(), elsewhere.end(), [&](const Owner& o) {
                return o.arg->action == ArgAction::Set &&
                       (attached || takes_as_value(*o.arg, args[next]) || !reach.known_option(here_cmd, args[next]));
            });
        const Reading* typed_command = best_reading(readings, [&](const Reading& r) {
            return attached || r.strays.front().takes_next == value_reading;
        });
        if (!typed_command) typed_command = best_reading(readings, [](const Reading&) { return true; });
        if (&typed_command->cmd() != &here_cmd) {
            // Those sharing most words with the command typed first.
            auto shared = [&](const Owner& o) {
                std::size_t n = 0;
                const std::size_t depth = place.path.size();
                while (n < o.path.size() && depth + n < typed_command->path.size() &&
                       o.path[n] == typed_command->path[depth + n])
                    ++n;
                return n;
            };
            std::stable_sort(elsewhere.begin(), elsewhere.end(),
                             [&](const Owner& a, const Owner& b) { return shared(a) > shared(b); });
            constexpr std::size_t kShown = 3;
            std::vector<std::string> owners;
            for (std::size_t k = 0; k < elsewhere.size() && k < kShown; ++k)
                owners.push_back(command_line(here, elsewhere[k].path));
            return {"'" + shown + "' is not an option of '" + command_line(place.bin, typed_command->path) +
                    "'; it belongs to " + (elsewhere.size() > kShown ? "commands such as " : "") + listed(owners)};
        }
        const std::string owner = command_line(here, elsewhere.front().path);
        return {"'" + shown + "' belongs to " + (elsewhere.size() > 1 ? "commands such as '" : "'") + owner +
                "': put it after the command"};
    }
    if (positional && value)
        return {arg_display(*positional) + " is given without an option name: '" + here + " " + typed(*value) + "'"};
    if (!near.empty()) return {"a similar argument exists: '--" + near + "'"};
    if (!positionals_of(here_cmd).empty()) return {"to pass '" + shown + "' as a value, use '-- " + shown + "'"};
    return {};
}

}  // namespace kestrune::argparse::detail
