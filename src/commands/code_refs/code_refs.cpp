// The `code-refs` family: its command line (every argument declared once in
// the builder and read once in the reader, under its id), the dispatcher, and
// the scan-and-upload command.
#include "commands/code_refs/code_refs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "code_refs/scan.hpp"
#include "commands/code_refs/checklist.hpp"
#include "commands/code_refs/prune.hpp"
#include "commands/code_refs/repository.hpp"
#include "commands/code_refs/upload.hpp"
#include "context.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

using argparse::Command;
using argparse::flag;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;

namespace {

// Used only inside help texts, as the sample repository name.
constexpr const char* kRepoExample = "git.example.com/acme/shop";

// With "CI variables, then the origin remote" the help reads "Repository name such as
// git.example.com/acme/shop (default: CI variables, then the origin remote)".
std::string repo_help(const char* default_sources) {
    return std::string("Repository name such as ") + kRepoExample + " (default: " + default_sources + ")";
}

Command scan_command() {
    Command scan("scan", "Scan a checkout for the team's flag keys and upload the references");
    // Each option's first string is the id the reader below looks it up by, and the second is its
    // long name; defaulted options such as dir and config always have a value to read.
    scan.arg(option("dir", "dir", "DIR", "Checkout to scan").path().defaults_to("."));
    scan.arg(option("repo", "repo", "REPO", repo_help("CI variables, then the origin remote")));
    scan.arg(option("branch", "branch", "BRANCH", "Branch name (default: CI variables, then `.git/HEAD`)"));
    scan.arg(option("commit", "commit", "COMMIT", "Commit id (default: CI variables, then `.git`)"));
    scan.arg(option("default_branch", "default-branch", "DEFAULT_BRANCH",
                    "The repository's default branch (default: CI variables, then the branch)"));
    scan.arg(option("browse_url", "browse-url", "BROWSE_URL",
                    "Link template with {path}, and optionally {commit}, {branch} and {line}"));
    // No default here: when the option is absent, the config's value is used, and 1 when that is
    // absent too (see scan_options).
    scan.arg(option("context_lines", "context-lines", "CONTEXT_LINES",
                    "Lines sent above and below each match; 0 sends no code (default 1)")
                 .unsigned_range(5));
    scan.arg(option("redact", "redact", "REDACT", "Extra regular expression whose matches are redacted in context lines")
                 .repeat());
    scan.arg(option("exclude", "exclude", "EXCLUDE", "Glob of paths to skip, relative to --dir").repeat());
    scan.arg(option("config", "config", "CONFIG", "Scanner config file, relative to --dir")
                 .path()
                 .defaults_to(".kestrune/code-refs.toml"));
    scan.arg(flag("dry_run", "dry-run", "Print the upload instead of sending it"));
    return scan;
}

Command prune_command() {
    Command prune("prune", "Delete the stored scan of one branch (for branch-delete CI jobs)");
    prune.arg(option("repo", "repo", "REPO", repo_help("CI variables, then the origin remote of --dir")));
    prune.arg(option("branch", "branch", "BRANCH", "Branch whose scan is deleted").require());
    prune.arg(option("dir", "dir", "DIR", "Checkout used only to find the repository name").path().defaults_to("."));
    return prune;
}

Command checklist_command() {
    Command checklist("checklist", "Print a Markdown removal checklist per flag of the cleanup report");
    checklist.arg(option("flags", "flag", "FLAGS", "Flag key to make a checklist for (repeatable); skips the cleanup report")
                      .repeat());
    checklist.arg(option("recommendation", "recommendation", "RECOMMENDATION",
                         "Comma-separated recommendations of the cleanup report to include")
                      .defaults_to("remove_code,archived_referenced,plan_removal"));
    // The range is enforced by the grammar, and the default is the text from
    // inactive_days_default.
    checklist.arg(option("inactive_days", "inactive-days", "INACTIVE_DAYS",
                         "Evaluation window of the cleanup report, 1 to 90 days")
                      .signed_range(1, 90)
                      .defaults_to(inactive_days_default()));
    checklist.arg(option("out_dir", "out-dir", "OUT_DIR", "Write NNN.md per flag and index.tsv here instead of printing")
                      .path());
    return checklist;
}

ParseResult<ScanArgs> scan_args_from_matches(const Matches& m) {
    ScanArgs args;
    if (auto dir = m.get_one("dir")) args.dir = *dir;
    // Options without a default are stored as nullopt when absent, so later steps can tell an
    // unset option from any given value.
    args.repo = m.get_one("repo");
    args.branch = m.get_one("branch");
    args.commit = m.get_one("commit");
    args.default_branch = m.get_one("default_branch");
    args.browse_url = m.get_one("browse_url");
    // The grammar keeps the value within 0 to 5.
    if (auto lines = m.get_unsigned("context_lines")) args.context_lines = static_cast<std::uint8_t>(*lines);
    args.redact = m.get_many("redact");
    args.exclude = m.get_many("exclude");
    if (auto config = m.get_one("config")) args.config = *config;
    args.dry_run = m.get_flag("dry_run");
    return args;
}

ParseResult<PruneArgs> prune_args_from_matches(const Matches& m) {
    PruneArgs args;
    args.repo = m.get_one("repo");
    // The grammar marks --branch required; an absent value is still turned into a missing-argument
    // error rather than assumed.
    auto branch = m.get_one("branch");
    if (!branch) return std::unexpected(argparse::missing_argument_error("branch"));
    args.branch = *branch;
    if (auto dir = m.get_one("dir")) args.dir = *dir;
    return args;
}

ParseResult<ChecklistArgs> checklist_args_from_matches(const Matches& m) {
    ChecklistArgs args;
    args.flags = m.get_many("flags");
    if (auto recommendation = m.get_one("recommendation")) args.recommendation = *recommendation;
    // The grammar keeps the value within 1 to 90.
    auto days = m.get_signed("inactive_days");
    // The default means a value is expected, so its absence is reported as a missing argument; the
    // cast on the next line fits, since 1 to 90 lies within uint8_t.
    if (!days) return std::unexpected(argparse::missing_argument_error("inactive_days"));
    args.inactive_days = static_cast<std::uint8_t>(*days);
    if (auto out_dir = m.get_one("out_dir")) args.out_dir = *out_dir;
    return args;
}

}  // namespace

const std::string& inactive_days_default() {
    // A function-local static: built once on first call and alive for the whole process, so the
    // returned reference never dangles.
    static const std::string text = "30";
    return text;
}

void CodeRefsArgs::grammar(argparse::Command& cmd) {
    cmd.subcommand(scan_command());
    cmd.subcommand(Command("repos", "List the team's scanned repositories"));
    cmd.subcommand(prune_command());
    cmd.subcommand(checklist_command());
    cmd.require_subcommand();
}

// The chosen subcommand's word picks the reader; a reader's error is returned unchanged, and repos
// takes no arguments.
argparse::ParseResult<CodeRefsArgs> CodeRefsArgs::read(const argparse::Matches& matches) {
    auto chosen = argparse::chosen_subcommand(matches);
    if (!chosen) return std::unexpected(chosen.error());
    const Matches& m = *chosen->matches;
    if (chosen->word == "scan") {
        auto args = scan_args_from_matches(m);
        if (!args) return std::unexpected(args.error());
        return CodeRefsArgs{std::move(*args)};
    }
    if (chosen->word == "repos") return CodeRefsArgs{ReposArgs{}};
    if (chosen->word == "prune") {
        auto args = prune_args_from_matches(m);
        if (!args) return std::unexpected(args.error());
        return CodeRefsArgs{std::move(*args)};
    }
    if (chosen->word == "checklist") {
        auto args = checklist_args_from_matches(m);
        if (!args) return std::unexpected(args.error());
        return CodeRefsArgs{std::move(*args)};
    }
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

// --- Scan and upload ---------------------------------------------------------

std::optional<std::string> deleted_flags_warning(const std::vector<std::string>& keys) {
    if (keys.empty()) return std::nullopt;
    // Duplicates are counted in the first number but listed once, sorted: ["b", "a", "b"] gives "3
    // references to 2 deleted flags: a, b".
    std::vector<std::string> distinct = keys;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    return fmt::format("{} references to {} deleted flags: {}", keys.size(), distinct.size(),
                       fmt::join(distinct, ", "));
}

namespace {

Result<code_refs::ScanOptions> scan_options(const code_refs::ScannerConfig& config, const ScanArgs& args,
                                            code_refs::RegexList redactions) {
    code_refs::ScanOptions options;
    // Config excludes come first and --exclude globs are appended, so both sets apply.
    options.excludes = config.exclude;
    options.excludes.insert(options.excludes.end(), args.exclude.begin(), args.exclude.end());
    options.stoplist = config.stoplist;
    options.redactions = std::move(redactions);
    auto patterns = code_refs::compile_patterns(config.patterns);
    // A pattern or project that fails to compile ends the scan with that error unchanged.
    if (!patterns) return std::unexpected(patterns.error());
    options.patterns = std::move(*patterns);
    auto projects = code_refs::compile_projects(config.projects);
    if (!projects) return std::unexpected(projects.error());
    options.projects = std::move(*projects);
    options.alias_styles = config.alias_styles;
    // The context line count comes from --context-lines, else the config, else 1: no option and a
    // config value of 3 give 3.
    options.context_lines = args.context_lines.value_or(config.context_lines.value_or(1));
    return options;
}

// Every text `key` of the team's flags, archived ones included, in list order.
Result<std::vector<std::string>> fetch_flag_keys(const ApiClient& client, const std::string& team_id) {
    // All pages are fetched with archived flags included; items that are not objects or have no
    // string key are skipped, and duplicate keys are kept.
    auto flags = client.get_all_pages({"teams", team_id, "features"}, {{"includeArchived", "true"}});
    if (!flags) return std::unexpected(flags.error());
    std::vector<std::string> keys;
    for (const Json& flag : *flags) {
        if (!flag.is_object()) continue;
        auto key = flag.find("key");
        if (key != flag.end() && key->is_string()) keys.push_back(key->get<std::string>());
    }
    return keys;
}

// The keys of flags deleted in the last 90 days. A backend that forbids or
// does not know the list has none to give.
Result<std::set<std::string>> fetch_deleted_keys(const ApiClient& client, const std::string& team_id) {
    auto answer = client.get_json({"teams", team_id, "code-refs", "deleted-keys"}, {{"days", "90"}});
    std::set<std::string> keys;
    if (!answer) {
        const CliError& error = answer.error();
        // Only an API error with status 403 or 404 is read as an empty list; any other failure
        // ends the scan.
        if (error.is(CliError::Kind::Api) && (error.api_error().status == 403 || error.api_error().status == 404))
            return keys;
        return std::unexpected(error);
    }
    // An answer without a "keys" array, or items without a string key, add nothing.
    if (!answer->is_object()) return keys;
    auto list = answer->find("keys");
    if (list == answer->end() || !list->is_array()) return keys;
    for (const Json& item : *list) {
        if (!item.is_object()) continue;
        auto key = item.find("key");
        if (key != item.end() && key->is_string()) keys.insert(key->get<std::string>());
    }
    return keys;
}

// `code-refs scan`: local checks, the team's keys, the scan, then the upload
// (or, with --dry-run, the document as output).
Result<CommandOutcome> run_scan(CommandContext& context, const ScanArgs& args) {
    // Everything local (the folder, config, repository details, redactions, options) is checked
    // before connecting, so a bad checkout or config fails without a request.
    const std::string dir = args.dir.string();
    // Links followed. A lookup that fails for another reason than a missing
    // path is no verdict on the folder: it is named as the scan names its
    // root's failures.
    struct stat st;
    // errno is read right after stat, before another call could change it.
    const int err = ::stat(dir.c_str(), &st) == 0 ? 0 : errno;
    // Missing paths and a non-directory on the way (ENOENT, ENOTDIR) fall to the usage error
    // below; others, such as EACCES, become unreadable_root.
    if (err != 0 && err != ENOENT && err != ENOTDIR) return fail(code_refs::unreadable_root(dir, err));
    // A path that exists but is, for example, a regular file gets the same usage error.
    if (err != 0 || !S_ISDIR(st.st_mode))
        return fail(CliError::usage(fmt::format("--dir {} is not a directory", unicode::lossy_utf8(dir))));

    auto config = code_refs::load_scanner_config(dir, args.config.string());
    if (!config) return std::unexpected(config.error());

    auto repository = detect_repository_info(args, context.env);
    if (!repository) return std::unexpected(repository.error());

    auto redactions = code_refs::compile_user_redactions(config->redact, args.redact);
    if (!redactions) return std::unexpected(redactions.error());
    auto options = scan_options(*config, args, std::move(*redactions));
    if (!options) return std::unexpected(options.error());

    auto connection = connect_for_command(context);
    if (!connection) return std::unexpected(connection.error());
    auto team_id = require_team_id(*connection);
    if (!team_id) return std::unexpected(team_id.error());
    const ApiClient& client = connection->client;

    auto search_keys = fetch_flag_keys(client, *team_id);
    if (!search_keys) return std::unexpected(search_keys.error());
    auto deleted = fetch_deleted_keys(client, *team_id);
    if (!deleted) return std::unexpected(deleted.error());
    // Deleted keys are appended after the live ones, in sorted set order, so the scan also finds
    // uses of deleted flags; a key in both lists appears twice.
    search_keys->insert(search_keys->end(), deleted->begin(), deleted->end());

    auto report = code_refs::scan_code_refs(dir, *search_keys, *options);
    if (!report) return std::unexpected(report.error());
    // The same built document is either printed by a dry run or uploaded.
    auto built = code_refs::build_upload_document(*repository, *report);
    if (!built) return std::unexpected(built.error());
    Json document = std::move(*built);

    CommandOutcome outcome;
    // The scan's warnings are notices in both the dry-run and the upload path.
    outcome.notices = report->warnings;
    if (args.dry_run) {
        // In a dry run the deleted uses are worked out locally: every reference whose key is in
        // the deleted set counts, so one key used at three places counts three.
        std::vector<std::string> deleted_uses;
        for (const auto& reference : report->references)
            if (deleted->contains(reference.key)) deleted_uses.push_back(reference.key);
        if (auto line = deleted_flags_warning(deleted_uses)) outcome.notices.push_back(std::move(*line));
        outcome.render = RenderKind::json();
        outcome.output = std::move(document);
        return outcome;
    }

    // The document is sent gzip-compressed; the warning then comes from the answer's deletedKeys
    // list, and non-string items in it are ignored.
    auto answer = client.post_gzip_json({"teams", *team_id, "code-refs", "uploads"}, document);
    if (!answer) return std::unexpected(answer.error());
    std::vector<std::string> deleted_uses;
    if (answer->is_object()) {
        auto list = answer->find("deletedKeys");
        if (list != answer->end() && list->is_array())
            for (const Json& key : *list)
                if (key.is_string()) deleted_uses.push_back(key.get<std::string>());
    }
    if (auto line = deleted_flags_warning(deleted_uses)) outcome.notices.push_back(std::move(*line));
    outcome.render = RenderKind::key_value();
    outcome.output = std::move(*answer);
    return outcome;
}

}  // namespace

// --- Dispatch --------------------------------------------------------------

Result<CommandOutcome> run(CommandContext& context, CodeRefsArgs args) {
    if (auto* scan = std::get_if<ScanArgs>(&args.command)) return run_scan(context, *scan);
    if (std::holds_alternative<ReposArgs>(args.command)) return run_repos(context);
    if (auto* prune = std::get_if<PruneArgs>(&args.command)) return run_prune(context, *prune);
    // Checklist is the alternative left over; a new alternative without its own branch above would
    // make std::get throw std::bad_variant_access.
    return run_checklist(context, std::get<ChecklistArgs>(args.command));
}

}  // namespace kestrune
