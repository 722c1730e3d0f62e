// The edge command line: what each accepted line reads as, and how the
// rejected ones stop.
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "cli.hpp"
#include "commands/edge/edge.hpp"

namespace kestrune {
namespace {

using argparse::ParseOutcome;
using Kind = ParseOutcome::Kind;

// argparse::parse expects the program name first, as in argv, so it is put in front; words is
// taken by value, so the caller's list is left as it was.
ParseOutcome parse_words(std::vector<std::string> words) {
    words.insert(words.begin(), "kestrune");
    return argparse::parse(Cli::command(), words);
}

// Gives "url=<value> " with a trailing space, or nothing when no --edge-url was given; an empty
// value still prints "url= ", which keeps it distinct from absence.
std::string url_text(const std::optional<std::string>& url) { return url ? "url=" + *url + " " : ""; }

// One line per EdgeArgs, so a table can say what a parse must give.
std::string describe(const EdgeArgs& args) {
    // Every form starts with the URL prefix, whatever the subcommand.
    const std::string url = url_text(args.edge_url);
    const EdgeCommand& c = args.command;
    if (auto* e = std::get_if<EdgeEvaluate>(&c))
        return fmt::format("{}evaluate flag={} key={} context={} exit_code={}", url, e->flag, e->targeting_key,
                           e->context, e->exit_code);
    if (auto* e = std::get_if<EdgeEvaluateAll>(&c))
        return fmt::format("{}evaluate-all key={} context={}", url, e->targeting_key, e->context);
    // Any snapshot subcommand other than export is taken as verify; std::get throws
    // bad_variant_access if the variant holds anything else.
    if (auto* s = std::get_if<SnapshotCommand>(&c)) {
        if (auto* x = std::get_if<SnapshotExport>(s)) return fmt::format("{}snapshot export out={}", url, x->out.string());
        auto& v = std::get<SnapshotVerify>(*s);
        // Trusted keys are joined with "|", so repeats and their order show, e.g. keys=[A|A].
        return fmt::format("{}snapshot verify file={} keys=[{}]", url, v.file.string(), fmt::join(v.trusted_key, "|"));
    }
    if (auto* k = std::get_if<KeysCommand>(&c)) {
        if (auto* r = std::get_if<KeysRetire>(k)) return fmt::format("{}keys retire {}", url, r->key_id);
        // Indexed by the variant's index, so list, create and rotate must be alternatives 0, 1 and
        // 2; retire is handled above and never reaches this line.
        const char* words[] = {"list", "create", "rotate"};
        return fmt::format("{}keys {}", url, words[k->index()]);
    }
    if (auto* r = std::get_if<RelaysCommand>(&c)) {
        if (auto* x = std::get_if<RelaysRegister>(r))
            return fmt::format("{}relays register client={} node={}", url, x->client_id, x->node_id);
        if (auto* x = std::get_if<RelaysRemove>(r)) return fmt::format("{}relays remove {}", url, x->node_key);
        // The remaining relays alternative is list.
        return url + "relays list";
    }
    // Any other command is taken as fleet.
    return url + "fleet";
}

// One accepted command line and the describe() text its parse must give.
struct ReadCase {
    std::vector<std::string> words;
    std::string expected;
};

// Each line must match, convert to EdgeArgs and describe exactly as expected. The cases show
// options in any order, values kept with their spaces, empty values given through "=", context not
// checked as JSON at parse time, paths accepted as raw bytes, and --trusted-key repeatable with
// duplicates kept.
TEST(EdgeGrammar, ReadsEveryAcceptedForm) {
    const ReadCase cases[] = {
        {{"edge", "evaluate", "KEY", "--targeting-key", "ID"}, "evaluate flag=KEY key=ID context={} exit_code=false"},
        {{"edge", "--edge-url", "http://e", "evaluate", "--targeting-key", "ID", "KEY", "--exit-code", "--context",
          "{\"a\":1}"},
         "url=http://e evaluate flag=KEY key=ID context={\"a\":1} exit_code=true"},
        // Values are kept exactly as typed.
        {{"edge", "--edge-url", "  http://e/  ", "evaluate", "ops/kill switch", "--targeting-key", " id "},
         "url=  http://e/   evaluate flag=ops/kill switch key= id  context={} exit_code=false"},
        {{"edge", "--edge-url=", "evaluate", "K", "--targeting-key=", "--context=not json"},
         "url= evaluate flag=K key= context=not json exit_code=false"},
        {{"edge", "evaluate-all", "--targeting-key", "ID"}, "evaluate-all key=ID context={}"},
        {{"edge", "evaluate-all", "--targeting-key", "ID", "--context", "[]"}, "evaluate-all key=ID context=[]"},
        {{"edge", "snapshot", "export", "--out", "snap.bin"}, "snapshot export out=snap.bin"},
        // Paths need not be UTF-8.
        {{"edge", "snapshot", "export", "--out", "snap\xff.bin"}, "snapshot export out=snap\xff.bin"},
        {{"edge", "snapshot", "verify", "f\xfe", "--trusted-key", "A"}, "snapshot verify file=f\xfe keys=[A]"},
        {{"edge", "snapshot", "verify", "f.bin", "--trusted-key", "A", "--trusted-key", "B"},
         "snapshot verify file=f.bin keys=[A|B]"},
        {{"edge", "snapshot", "verify", "--trusted-key", "A", "f.bin", "--trusted-key", "A"},
         "snapshot verify file=f.bin keys=[A|A]"},
        {{"edge", "keys", "list"}, "keys list"},
        {{"edge", "keys", "create"}, "keys create"},
        {{"edge", "keys", "rotate"}, "keys rotate"},
        {{"edge", "keys", "retire", "esk_0123456789abcdef"}, "keys retire esk_0123456789abcdef"},
        {{"edge", "relays", "list"}, "relays list"},
        {{"edge", "relays", "register", "--node", "n-1", "--client", "c-1"}, "relays register client=c-1 node=n-1"},
        {{"edge", "relays", "remove", "client-1:node/a b"}, "relays remove client-1:node/a b"},
        {{"edge", "fleet"}, "fleet"},
        {{"edge", "--edge-url", "http://e", "fleet"}, "url=http://e fleet"},
    };
    for (const ReadCase& c : cases) {
        ParseOutcome out = parse_words(c.words);
        // On failure, shows the words and the parser's own text.
        ASSERT_EQ(out.kind, Kind::Matched) << fmt::format("{}", fmt::join(c.words, " ")) << "\n" << out.text;
        auto command = cli_command_from_matches(out.matches);
        // Matching alone is not enough: the reader can still report a missing value.
        ASSERT_TRUE(command.has_value()) << command.error().message;
        ASSERT_TRUE(std::holds_alternative<EdgeArgs>(*command));
        EXPECT_EQ(describe(std::get<EdgeArgs>(*command)), c.expected);
    }
}

// Global options given at the leaf or at the edge level still land in GlobalOptions: --json sets
// the output format to Json, and --timeout is read as an unsigned number.
TEST(EdgeGrammar, GlobalOptionsReachEveryLevel) {
    ParseOutcome out = parse_words({"edge", "snapshot", "export", "--out", "f", "--team", "shop", "--json"});
    ASSERT_EQ(out.kind, Kind::Matched) << out.text;
    GlobalOptions globals = global_options_from_matches(out.matches);
    EXPECT_EQ(globals.team, "shop");
    EXPECT_EQ(globals.output, OutputFormat::Json);

    out = parse_words({"edge", "--profile", "ci", "evaluate", "K", "--targeting-key", "u", "--timeout", "5"});
    ASSERT_EQ(out.kind, Kind::Matched) << out.text;
    globals = global_options_from_matches(out.matches);
    EXPECT_EQ(globals.profile, "ci");
    EXPECT_EQ(globals.timeout, 5u);
}

// One rejected line and a fragment its error text must contain.
struct StopCase {
    std::vector<std::string> words;
    std::string text_part;  // in the error text, which goes to stderr with exit 2
};

// Every rejected line gives an Error outcome with exit code 2. The cases show that a bare group
// prints its own usage, that --edge-url is accepted only at the edge level, and that only
// --trusted-key may repeat. Invalid UTF-8 is refused in a flag name or key value, even though
// paths take raw bytes.
TEST(EdgeGrammar, RejectsWithExitTwo) {
    const StopCase cases[] = {
        // A bare level shows its own help as the error.
        {{"edge"}, "Usage: kestrune edge [OPTIONS] <COMMAND>"},
        {{"edge", "snapshot"}, "Usage: kestrune edge snapshot [OPTIONS] <COMMAND>"},
        {{"edge", "keys"}, "Usage: kestrune edge keys [OPTIONS] <COMMAND>"},
        {{"edge", "relays"}, "Usage: kestrune edge relays [OPTIONS] <COMMAND>"},
        // With options but no subcommand: the missing-subcommand error.
        {{"edge", "--edge-url", "http://e"}, "requires a subcommand but one was not provided"},
        {{"edge", "snapshot", "--team", "t"}, "requires a subcommand but one was not provided"},
        // --edge-url belongs to `edge` alone.
        {{"edge", "evaluate", "K", "--targeting-key", "u", "--edge-url", "http://e"}, "unexpected argument '--edge-url'"},
        {{"edge", "evaluate-all", "--edge-url", "http://e", "--targeting-key", "u"}, "unexpected argument '--edge-url'"},
        {{"edge", "snapshot", "--edge-url", "http://e", "verify", "f", "--trusted-key", "k"},
         "unexpected argument '--edge-url'"},
        // Required arguments.
        {{"edge", "evaluate", "--targeting-key", "u"}, "<FLAG>"},
        {{"edge", "evaluate", "K"}, "--targeting-key <TARGETING_KEY>"},
        {{"edge", "evaluate-all"}, "--targeting-key <TARGETING_KEY>"},
        {{"edge", "snapshot", "export"}, "--out <OUT>"},
        {{"edge", "snapshot", "verify", "f"}, "--trusted-key <TRUSTED_KEY>"},
        {{"edge", "snapshot", "verify", "--trusted-key", "k"}, "<FILE>"},
        {{"edge", "keys", "retire"}, "<KEY_ID>"},
        {{"edge", "relays", "register", "--node", "n"}, "--client <CLIENT_ID>"},
        {{"edge", "relays", "register", "--client", "c"}, "--node <NODE_ID>"},
        {{"edge", "relays", "remove"}, "<NODE_KEY>"},
        // Options given twice (only --trusted-key repeats).
        {{"edge", "--edge-url", "a", "--edge-url", "b", "fleet"}, "cannot be used multiple times"},
        {{"edge", "evaluate", "K", "--targeting-key", "u", "--context", "{}", "--context", "{}"},
         "cannot be used multiple times"},
        {{"edge", "evaluate", "K", "--targeting-key", "u", "--targeting-key", "v"}, "cannot be used multiple times"},
        {{"edge", "evaluate", "K", "--targeting-key", "u", "--exit-code", "--exit-code"}, "cannot be used multiple times"},
        {{"edge", "snapshot", "export", "--out", "a", "--out", "b"}, "cannot be used multiple times"},
        {{"edge", "relays", "register", "--client", "c", "--node", "n", "--node", "m"}, "cannot be used multiple times"},
        // Surplus positionals and options a level does not have.
        {{"edge", "evaluate", "K", "L", "--targeting-key", "u"}, "unexpected argument 'L'"},
        {{"edge", "evaluate-all", "K", "--targeting-key", "u"}, "unexpected argument 'K'"},
        {{"edge", "evaluate-all", "--targeting-key", "u", "--exit-code"}, "unexpected argument '--exit-code'"},
        {{"edge", "fleet", "extra"}, "unexpected argument 'extra'"},
        {{"edge", "keys", "list", "--out", "f"}, "unexpected argument '--out'"},
        {{"edge", "snapshot", "verify", "a", "b", "--trusted-key", "k"}, "unexpected argument 'b'"},
        {{"edge", "relays", "remove", "a", "b"}, "unexpected argument 'b'"},
        {{"edge", "evaluate", "K", "--targeting-key"}, "a value is required for '--targeting-key <TARGETING_KEY>'"},
        {{"edge", "sync"}, "unrecognized subcommand 'sync'"},
        {{"edge", "evaluate", "K\xff", "--targeting-key", "u"}, "invalid UTF-8"},
        {{"edge", "snapshot", "verify", "f", "--trusted-key", "k\xff"}, "invalid UTF-8"},
        {{"edge", "keys", "delete", "k"}, "unrecognized subcommand 'delete'"},
    };
    for (const StopCase& c : cases) {
        ParseOutcome out = parse_words(c.words);
        EXPECT_EQ(out.kind, Kind::Error) << fmt::format("{}", fmt::join(c.words, " "));
        EXPECT_EQ(out.exit_code(), 2);
        // A fragment is matched rather than the whole text, so each case pins only the part that
        // tells the errors apart.
        EXPECT_NE(out.text.find(c.text_part), std::string::npos)
            << fmt::format("{}", fmt::join(c.words, " ")) << "\n" << out.text;
    }
}

// Follows a path of subcommand names from root, and throws on an unknown name so a wrong test path
// fails at once instead of dereferencing null.
const argparse::Command& level(const argparse::Command& root, const std::vector<std::string>& path) {
    const argparse::Command* c = &root;
    for (const std::string& word : path) {
        c = c->find_subcommand(word);
        if (!c) throw std::runtime_error("no subcommand " + word);
    }
    return *c;
}

// Pins the exact about text of every edge level, the order of edge's subcommands, and for each
// argument its value name, its help, and that it is not global.
TEST(EdgeGrammar, AboutAndHelpTexts) {
    const argparse::Command root = Cli::command();
    struct AboutCase {
        std::vector<std::string> path;
        std::string about;
    } abouts[] = {
        {{"edge"},
         "Edge: evaluate through an edge server (OFREP), export and verify signed snapshots, manage snapshot signing keys"},
        {{"edge", "evaluate"}, "Evaluate one flag"},
        {{"edge", "evaluate-all"}, "Evaluate every flag of the SDK key's environment"},
        {{"edge", "snapshot"}, "Signed snapshot of a team's flags, for edges that start without the backend"},
        {{"edge", "snapshot", "export"},
         "Download the signed snapshot of the team (--team, KESTRUNE_TEAM or the profile team) to a file. The file is "
         "written whole or not at all"},
        {{"edge", "snapshot", "verify"},
         "Check the signature of a snapshot file offline. Exit 0 and a summary when it is signed by a trusted key; "
         "exit 1 otherwise"},
        {{"edge", "keys"}, "Snapshot signing keys of the backend (admin)"},
        {{"edge", "keys", "list"}, "List the signing keys, newest first (public parts only)"},
        {{"edge", "keys", "create"}, "Create the first signing key. Refused when a key is active; use `rotate`"},
        {{"edge", "keys", "rotate"},
         "Replace the active signing key with a new one. Refused when no key is active; use `create`"},
        {{"edge", "keys", "retire"}, "Retire a key. Without an active key the backend cannot export snapshots."},
        {{"edge", "relays"}, "Relay edges: edges that other edges sync through (admin)"},
        {{"edge", "relays", "list"}, "List the registered relays, most recently registered first"},
        {{"edge", "relays", "register"}, "Register a relay."},
        {{"edge", "relays", "remove"},
         "Remove a relay by its node key (`<clientId>:<nodeId>`). Within about a minute the relay closes its children, "
         "and they fail over through their normal reconnect"},
        {{"edge", "fleet"}, "Edge nodes seen in the last 30 days, with role and config state (admin)"},
    };
    for (const AboutCase& c : abouts) EXPECT_EQ(level(root, c.path).about, c.about) << fmt::format("{}", fmt::join(c.path, " "));

    std::vector<std::string> words;
    // The direct subcommands of edge, in the order the command declares them.
    for (const auto& sub : level(root, {"edge"}).subcommands) words.push_back(sub.name);
    EXPECT_EQ(words, (std::vector<std::string>{"evaluate", "evaluate-all", "snapshot", "keys", "relays", "fleet"}));

    struct HelpCase {
        std::vector<std::string> path;
        std::string id;
        std::string value_name;
        std::string help;
    } helps[] = {
        {{"edge"}, "edge_url", "EDGE_URL",
         "Edge server address for `evaluate` and `evaluate-all` (env KESTRUNE_EDGE_URL, profile key edge_url)"},
        {{"edge", "evaluate"}, "flag", "FLAG", ""},
        {{"edge", "evaluate"}, "targeting_key", "TARGETING_KEY", ""},
        {{"edge", "evaluate"}, "context", "CONTEXT", "Evaluation context as a JSON object"},
        {{"edge", "evaluate"}, "exit_code", "", "Exit 0 when the flag is true and 10 when it is false"},
        {{"edge", "evaluate-all"}, "targeting_key", "TARGETING_KEY", ""},
        {{"edge", "evaluate-all"}, "context", "CONTEXT", ""},
        {{"edge", "snapshot", "export"}, "out", "OUT", "File to write"},
        {{"edge", "snapshot", "verify"}, "file", "FILE", ""},
        {{"edge", "snapshot", "verify"}, "trusted_key", "TRUSTED_KEY",
         "Trusted key as `<key_id>:<base64 public key>`, as `edge keys list` shows it. Repeat for more keys"},
        {{"edge", "keys", "retire"}, "key_id", "KEY_ID", ""},
        {{"edge", "relays", "register"}, "client_id", "CLIENT_ID",
         "Client the relay authenticates with. Its team is the relay's team"},
        {{"edge", "relays", "register"}, "node_id", "NODE_ID",
         "The relay's stable `node_id` setting (1 to 200 characters, no `/`)"},
        {{"edge", "relays", "remove"}, "node_key", "NODE_KEY", ""},
    };
    // Each argument must exist at its level; an empty help or value name is expected exactly too,
    // as for the exit_code flag, which takes no value.
    for (const HelpCase& c : helps) {
        const argparse::Arg* arg = level(root, c.path).find_arg(c.id);
        ASSERT_NE(arg, nullptr) << c.id;
        EXPECT_EQ(arg->value_name, c.value_name) << c.id;
        EXPECT_EQ(arg->help, c.help) << c.id;
        // None of edge's own arguments is global, including edge_url, which is why the rejection
        // cases refuse --edge-url below edge.
        EXPECT_FALSE(arg->global) << c.id;
    }
    // context defaults to "{}", which is why evaluate lines without --context describe as
    // context={}.
    EXPECT_EQ(level(root, {"edge", "evaluate"}).find_arg("context")->default_value, "{}");
    // The Path type is what lets export and verify take names that are not UTF-8.
    EXPECT_EQ(level(root, {"edge", "snapshot", "export"}).find_arg("out")->type, argparse::ValueType::Path);
    EXPECT_EQ(level(root, {"edge", "snapshot", "verify"}).find_arg("file")->type, argparse::ValueType::Path);

    // -h gives a Help outcome rather than an error; the usage line lists options, then the
    // required option, then the positional.
    ParseOutcome out = parse_words({"edge", "evaluate", "-h"});
    ASSERT_EQ(out.kind, Kind::Help) << out.text;
    EXPECT_NE(out.text.find("Usage: kestrune edge evaluate [OPTIONS] --targeting-key <TARGETING_KEY> <FLAG>"),
              std::string::npos)
        << out.text;
    // The default is appended to the help text in brackets.
    EXPECT_NE(out.text.find("Evaluation context as a JSON object [default: {}]"), std::string::npos) << out.text;
}

// The readers guard against parse results the grammar cannot produce.
TEST(EdgeGrammar, ReadersReportWhatAParseLacks) {
    // An empty Matches holds no subcommand at all.
    argparse::Matches bare;
    auto none = EdgeArgs::read(bare);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "a subcommand is required but one was not provided");

    // Each case builds the matches by hand down the given path, supplies all values but one, and
    // expects the reader to name the missing id.
    struct Case {
        std::vector<std::string> path;  // subcommands below edge
        std::vector<std::pair<std::string, std::string>> values;
        std::string missing;
    } cases[] = {
        {{"evaluate"}, {{"targeting_key", "u"}, {"context", "{}"}}, "flag"},
        {{"evaluate"}, {{"flag", "f"}, {"context", "{}"}}, "targeting_key"},
        {{"evaluate"}, {{"flag", "f"}, {"targeting_key", "u"}}, "context"},
        {{"evaluate-all"}, {{"context", "{}"}}, "targeting_key"},
        {{"evaluate-all"}, {{"targeting_key", "u"}}, "context"},
        {{"snapshot", "export"}, {}, "out"},
        {{"snapshot", "verify"}, {{"trusted_key", "k"}}, "file"},
        {{"keys", "retire"}, {}, "key_id"},
        {{"relays", "register"}, {{"node_id", "n"}}, "client_id"},
        {{"relays", "register"}, {{"client_id", "c"}}, "node_id"},
        {{"relays", "remove"}, {}, "node_key"},
    };
    for (const Case& c : cases) {
        argparse::Matches edge;
        argparse::Matches* level = &edge;
        // set_subcommand returns the nested Matches, so the pointer goes down one level per word;
        // this local pointer hides the level() function here.
        for (const std::string& word : c.path) level = &level->set_subcommand(word);
        for (const auto& [id, value] : c.values) level->add_value(id, value);
        auto read = EdgeArgs::read(edge);
        ASSERT_FALSE(read.has_value()) << c.missing;
        // The message names the argument's id, not its flag or value name.
        EXPECT_EQ(read.error().message, "the following required argument was not provided: " + c.missing);
        EXPECT_EQ(read.error().kind, argparse::ErrorKind::MissingRequired);
    }

    // A group with no leaf chosen is reported as MissingSubcommand.
    for (const char* group : {"snapshot", "keys", "relays"}) {
        argparse::Matches edge;
        edge.set_subcommand(group);
        auto read = EdgeArgs::read(edge);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, argparse::ErrorKind::MissingSubcommand) << group;
    }
}

}  // namespace
}  // namespace kestrune
