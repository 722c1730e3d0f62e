/*
 * Makes one Markdown removal checklist per flag. The recommendations come from the team's
 * flag-cleanup report or, when flag keys are given, from an exact-key lookup in the team's flags.
 * Each flag's code references on the default branch then become one checkbox line per reference,
 * linked when the repository's browse template yields an http or https link. Every request
 * finishes before any output, and the checklists are then either joined into one text outcome or
 * written as NNN.md files followed by index.tsv.
 */
#include "commands/code_refs/checklist.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "api.hpp"
#include "context.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// Lossy UTF-8 so a path whose bytes are not valid UTF-8 can still be shown in a message.
std::string shown_path(const std::filesystem::path& path) { return unicode::lossy_utf8(path.string()); }

// A JSON number that is a whole, non-negative line number; anything else is 0.
std::uint64_t line_number(const Json& reference) {
    if (!reference.is_object()) return 0;
    auto it = reference.find("line");
    if (it == reference.end()) return 0;
    // An unsigned value is taken as is and a signed one only above zero, so -3 and 0 give 0; a
    // value stored as a float, such as 7.5, matches neither test and gives 0.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() > 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement is never searched again:
    // replacing "{line}" with "{line}1" leaves one copy.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each piece between slashes is encoded on its own and the slashes are kept, so "src/a b.go"
// becomes "src/a%20b.go"; empty pieces stay empty, so "a//b" keeps both slashes.
std::string encode_path(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        out += encode_url_part(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

std::optional<std::string> reference_link(const std::optional<std::string>& templ, const std::string& commit,
                                          const std::string& branch, const std::string& path, std::uint64_t line) {
    if (!templ) return std::nullopt;
    // Placeholders are filled in the order commit, branch, path, line. Commit and branch are fully
    // encoded, so branch "feat/x" becomes "feat%2Fx", and no encoded value contains a brace that a
    // later placeholder could match.
    std::string link = replace_all(*templ, "{commit}", encode_url_part(commit));
    link = replace_all(std::move(link), "{branch}", encode_url_part(branch));
    link = replace_all(std::move(link), "{path}", encode_path(path));
    link = replace_all(std::move(link), "{line}", std::to_string(line));
    // A template that does not end up as an http or https link gives no link, and the checklist
    // line is then plain text.
    if (!link.starts_with("https://") && !link.starts_with("http://")) return std::nullopt;
    return link;
}

Result<std::vector<CleanupRecommendation>> report_recommendations(const ApiClient& client, const std::string& team_id,
                                                                  const ChecklistArgs& args) {
    auto answer = client.get_json({"teams", team_id, "flag-cleanup"},
                                  {{"inactiveDays", std::to_string(args.inactive_days)},
                                   {"recommendation", args.recommendation}});
    if (!answer) return fail(answer.error());
    std::vector<CleanupRecommendation> out;
    // An answer that is not an object, or has no "rows" array, is an empty report rather than an
    // error; rows lacking a string featureId or key are skipped.
    if (!answer->is_object()) return out;
    auto rows = answer->find("rows");
    if (rows == answer->end() || !rows->is_array()) return out;
    for (const Json& row : *rows)
        if (auto recommendation = recommendation_from_json(row)) out.push_back(std::move(*recommendation));
    return out;
}

Result<CleanupRecommendation> flag_recommendation(const ApiClient& client, const std::string& team_id,
                                                  const std::string& key) {
    // The name filter may return other flags too, so each key is compared exactly below; archived
    // flags are included so an archived key still gets its checklist, and the first exact match
    // wins.
    auto flags = client.get_all_pages({"teams", team_id, "features"}, {{"name", key}, {"includeArchived", "true"}});
    if (!flags) return fail(flags.error());
    for (const Json& flag : *flags) {
        if (string_field(flag, "key") != key) continue;
        CleanupRecommendation r;
        r.feature_id = string_field(flag, "id").value_or("");
        r.key = key;
        r.description = string_field(flag, "description");
        r.archived = is_archived(flag);
        r.recommendation_text = r.archived ? "Remove the code at the listed locations, then delete the flag"
                                           : "Remove the code at the listed locations, then archive";
        return r;
    }
    return fail(CliError::usage(fmt::format("no flag with key '{}' in this team", key)));
}

CommandOutcome text_outcome(std::string text) { return CommandOutcome{RenderKind::text(), {}, Json(std::move(text)), 0}; }

Status create_out_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string reason;
    // If creation reports nothing but the path is still not a directory, for example an existing
    // regular file, the reason is the text of EEXIST.
    if (ec) reason = error_from_io(ec).message();
    else if (!std::filesystem::is_directory(dir, ec)) reason = error_from_errno(EEXIST).message();
    if (reason.empty()) return {};
    return fail(CliError::other(fmt::format("cannot create {}: {}", shown_path(dir), reason)));
}

}  // namespace

std::optional<std::string> string_field(const Json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool is_archived(const Json& value) {
    auto stage = string_field(value, "lifecycleStage");
    return stage && stage->size() == 8 && unicode::ascii_iequals(*stage, "archived");
}

std::optional<CleanupRecommendation> recommendation_from_json(const Json& row) {
    auto feature_id = string_field(row, "featureId");
    auto key = string_field(row, "key");
    if (!feature_id || !key) return std::nullopt;
    return CleanupRecommendation{std::move(*feature_id), std::move(*key),
                                 string_field(row, "recommendationText").value_or(""),
                                 string_field(row, "description"), is_archived(row)};
}

std::string encode_url_part(std::string_view text) {
    std::string out;
    // Bytes are taken unsigned and written as two upper-case hex digits, so a space becomes "%20",
    // "/" becomes "%2F" and the UTF-8 bytes of "é" become "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string build_removal_checklist(const CleanupRecommendation& recommendation, const Json& code_refs) {
    std::string out;
    if (recommendation.description && !recommendation.description->empty())
        out += fmt::format("## {} \u2014 {}\n\n", recommendation.key, *recommendation.description);
    else
        out += fmt::format("## {}\n\n", recommendation.key);
    if (!recommendation.recommendation_text.empty()) out += recommendation.recommendation_text + "\n\n";

    const Json* repositories = nullptr;
    if (code_refs.is_object()) {
        auto it = code_refs.find("repositories");
        if (it != code_refs.end() && it->is_array()) repositories = &*it;
    }
    if (repositories) {
        for (const Json& repository : *repositories) {
            if (!repository.is_object()) continue;
            auto references = repository.find("references");
            if (references == repository.end() || !references->is_array()) continue;
            const std::string name = string_field(repository, "name").value_or("");
            const std::string commit = string_field(repository, "commitSha").value_or("");
            const std::string branch = string_field(repository, "branch").value_or("");
            const auto templ = string_field(repository, "browseUrlTemplate");
            for (const Json& reference : *references) {
                const std::string path = string_field(reference, "path").value_or("");
                const std::uint64_t line = line_number(reference);
                const std::string label = fmt::format("{} {}:{}", name, path, line);
                if (auto link = reference_link(templ, commit, branch, path, line))
                    out += fmt::format("- [ ] [{}]({})\n", label, *link);
                else
                    out += fmt::format("- [ ] {}\n", label);
            }
        }
    }
    out += recommendation.archived ? "- [ ] Delete the flag in Kestrune once a scan finds no references\n"
                                   : "- [ ] Archive the flag in Kestrune\n";
    return out;
}

// Narrower numbers are zero-padded, wider ones kept whole: 7 gives "007.md", 1234 gives "1234.md",
// so names sort by position only up to 999.
std::string checklist_file_name(std::size_t position) { return fmt::format("{:03}.md", position); }

std::string checklist_index_header() { return "file\tkey\ttitle\n"; }

std::string checklist_index_line(std::string_view file_name, std::string_view key) {
    std::string cleaned(key);
    // These three would split a TSV cell or row; the same cleaned key fills both the key column
    // and the title.
    for (char& c : cleaned)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return fmt::format("{}\t{}\tKestrune: remove flag {}\n", file_name, cleaned, cleaned);
}

Status write_checklist_file(const std::filesystem::path& path, std::string_view bytes) {
    auto cannot_write = [&](std::string_view reason) {
        return fail(CliError::other(fmt::format("cannot write {}: {}", shown_path(path), reason)));
    };
    // A link planted at the path is refused, as an O_NOFOLLOW open would.
    struct stat st {};
    // A path that lstat cannot read, such as one that does not exist yet, goes on to be written.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return cannot_write(error_from_errno(ELOOP).message());
    // Replaced in one rename, so a failed run never leaves a checklist cut short.
    if (auto written = write_file_atomically(path, bytes, 0666); !written) return cannot_write(written.error().text);
    return {};
}

Result<CommandOutcome> run_checklist(const CommandContext& context, const ChecklistArgs& args) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team_id = require_team_id(*connection);
    if (!team_id) return fail(team_id.error());
    const ApiClient& client = connection->client;

    std::vector<CleanupRecommendation> recommendations;
    // Without --flag the cleanup report decides; with it, each key is looked up in the order
    // given, a repeated key yields a repeated checklist, and the first failed lookup ends the
    // command.
    if (args.flags.empty()) {
        auto report = report_recommendations(client, *team_id, args);
        if (!report) return fail(report.error());
        recommendations = std::move(*report);
    } else {
        for (const std::string& key : args.flags) {
            auto recommendation = flag_recommendation(client, *team_id, key);
            if (!recommendation) return fail(recommendation.error());
            recommendations.push_back(std::move(*recommendation));
        }
    }

    // Everything is built before anything is printed or written, so a failed
    // request leaves no partial output.
    std::vector<std::string> checklists;
    for (const auto& recommendation : recommendations) {
        // The feature id, taken from the server's answer, is checked before it becomes a URL path
        // segment.
        if (auto ok = check_path_segment(recommendation.feature_id, "flag id"); !ok) return fail(ok.error());
        auto code_refs = client.get_json({"features", recommendation.feature_id, "code-refs"}, {{"branches", "default"}});
        if (!code_refs) return fail(code_refs.error());
        checklists.push_back(build_removal_checklist(recommendation, *code_refs));
    }

    if (!args.out_dir) {
        std::string text;
        for (std::size_t i = 0; i < checklists.size(); ++i) {
            // Each checklist already ends in a newline, so the extra one leaves a blank line
            // between checklists.
            if (i > 0) text += "\n";
            text += checklists[i];
        }
        return text_outcome(std::move(text));
    }

    const std::filesystem::path& dir = *args.out_dir;
    if (auto made = create_out_dir(dir); !made) return fail(made.error());
    std::string index = checklist_index_header();
    for (std::size_t i = 0; i < checklists.size(); ++i) {
        // Positions start at 1, so the first file is 001.md, and index line i names
        // recommendations[i] because the checklists were built in the same order.
        const std::string name = checklist_file_name(i + 1);
        if (auto ok = write_checklist_file(dir / name, checklists[i]); !ok) return fail(ok.error());
        index += checklist_index_line(name, recommendations[i].key);
    }
    // The index goes last: it exists only when every checklist was written.
    if (auto ok = write_checklist_file(dir / "index.tsv", index); !ok) return fail(ok.error());
    // One checklist gives "wrote 1 checklist to DIR"; an empty report still creates DIR and an
    // index holding only its header, and gives "wrote 0 checklists".
    return text_outcome(fmt::format("wrote {} {} to {}", checklists.size(),
                                    checklists.size() == 1 ? "checklist" : "checklists", shown_path(dir)));
}

}  // namespace kestrune
