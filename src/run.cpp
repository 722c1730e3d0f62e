// The run sequence of one invocation.
#include "run.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>

#include "cli.hpp"
#include "config/files.hpp"
#include "config/settings.hpp"
#include "http_session.hpp"
#include "platform/argparse.hpp"
#include "platform/home.hpp"
#include "platform/os_error.hpp"
#include "platform/output_buffer.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

Result<std::filesystem::path> file_location(const EnvMap& env, std::string_view variable, const char* file_name) {
    if (auto value = first_env_value(env, {variable})) return std::filesystem::path(*value);
    auto home = platform::home_directory();
    if (!home) return fail(CliError::usage("cannot find the home directory; set " + std::string(variable)));
    return *home / ".kestrune" / file_name;
}

// The parent of the profile file joined with "sessions"; a file without a
// parent directory (a bare name, or the root) gives the relative "sessions".
std::filesystem::path sessions_dir_of(const std::filesystem::path& config_file) {
    std::string text = config_file.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::filesystem::path trimmed(text);
    if (!trimmed.has_relative_path()) return "sessions";
    std::filesystem::path parent = trimmed.parent_path();
    if (parent.empty()) return "sessions";
    return parent / "sessions";
}

// Help fits the terminal it is written to, within reason; 100 columns when
// that stream is no terminal.
argparse::HelpWidths help_widths(const Terminal& terminal) {
    auto fit = [&](Terminal::Stream stream) {
        auto columns = terminal.columns(stream);
        return columns ? std::clamp<std::size_t>(*columns, 60, 120) : argparse::kDefaultHelpWidth;
    };
    return {fit(Terminal::Stream::Out), fit(Terminal::Stream::Err)};
}

void print_error(std::ostream& err, const CliError& error, OutputFormat format) {
    if (format == OutputFormat::Json)
        err << pretty_json(error_document(error)) << '\n';
    else
        err << "error: " << unicode::escape_controls(error_to_string(error)) << '\n';
}

// The end of every run: standard output flushed and checked, so that a
// cut-off result never passes as whole. A reader that closed the pipe has
// all it wanted: the run ends quietly with its own exit code.
int check_standard_output(std::ostream& out, std::ostream& err, OutputFormat format, int code) {
    out.flush();
    if (out) return code;
    int error = output_error(out);
    if (error == EPIPE) return code;
    print_error(err, CliError::other("cannot write to standard output: " + os_error_text(error)), format);
    return 1;
}

}  // namespace

Result<ConfigPaths> compute_config_paths(const EnvMap& env) {
    auto config_file = file_location(env, "KESTRUNE_CONFIG_FILE", "config");
    if (!config_file) return fail(config_file.error());
    auto credentials_file = file_location(env, "KESTRUNE_SHARED_CREDENTIALS_FILE", "credentials");
    if (!credentials_file) return fail(credentials_file.error());
    ConfigPaths paths;
    paths.config_file = *config_file;
    paths.credentials_file = *credentials_file;
    paths.sessions_dir = sessions_dir_of(paths.config_file);
    return paths;
}

int print_command_result(const Result<CommandOutcome>& result, OutputFormat format, std::ostream& out,
                         std::ostream& err) {
    if (!result) {
        print_error(err, result.error(), format);
        return result.error().exit_code();
    }
    for (const std::string& notice : result->notices) err << unicode::escape_controls(notice) << '\n';
    print_outcome(out, *result, format);
    return result->exit_code;
}

namespace {

// `format` is set to the output format once it is known.
int run_sequence(const std::vector<std::string>& args, EnvMap env, std::ostream& out, std::ostream& err,
                 Terminal& terminal, bool stdout_is_terminal, OutputFormat& format) {
    // 1-2. Parse; help and version go to stdout, every other stop to stderr.
    argparse::ParseOutcome parsed = argparse::parse(Cli::command_for(args), args, help_widths(terminal));
    if (parsed.kind == argparse::ParseOutcome::Kind::Help || parsed.kind == argparse::ParseOutcome::Kind::Version) {
        out << parsed.text;
        return 0;
    }
    if (parsed.kind == argparse::ParseOutcome::Kind::Error) {
        err << parsed.text;
        return 2;
    }

    // 3. The global options, then the command.
    GlobalOptions globals = global_options_from_matches(parsed.matches);
    auto command = cli_command_from_matches(parsed.matches);
    if (!command) {
        argparse::Command grammar = Cli::command();
        std::string bin = argparse::program_name(args.empty() ? std::string() : args[0], grammar);
        err << argparse::render_error(grammar, command.error(), bin);
        return 2;
    }

    // 4. The file locations; the format is not known yet, so this error is text.
    auto paths = compute_config_paths(env);
    if (!paths) {
        err << "error: " << unicode::escape_controls(paths.error().message()) << '\n';
        return 2;
    }

    // 5-7. The profile files' warnings, the session cache's permissions and
    // the output format. A profile that cannot be loaded or resolved is the
    // command's business: here it only leaves the format to the fallback.
    std::optional<OutputFormat> resolved_format;
    if (auto files = load_profile_files(*paths)) {
        for (const std::string& warning : files->warnings) err << unicode::escape_controls(warning) << '\n';
        if (auto settings = resolve_settings(*files, globals, env, stdout_is_terminal)) {
            if (settings->token.kind == TokenSetting::Kind::Session) {
                auto cache = paths->sessions_dir / (settings->token.session + ".json");
                if (auto warning = permission_warning(cache)) err << *warning << '\n';
            }
            resolved_format = settings->output.value;
        }
    }
    format = resolved_format ? *resolved_format : fallback_output_format(globals.output, env, stdout_is_terminal);

    // 8. The command. Every client and stream of the run trusts the roots of
    // the run's own SSL_CERT_FILE and SSL_CERT_DIR.
    TlsRootsScope tls_roots(tls_roots_from_env(env));
    CommandContext context{globals, *paths, std::move(env), terminal, out, stdout_is_terminal};
    Result<CommandOutcome> outcome = fail(CliError::other("the command ended without a result"));
    try {
        outcome = run_command(context, std::move(*command));
    } catch (const std::bad_alloc&) {
        throw;  // printed by run, without needing memory
    } catch (const std::exception& e) {
        outcome = fail(CliError::other(e.what()));
    } catch (...) {
        outcome = fail(CliError::other("unexpected failure"));
    }

    return print_command_result(outcome, format, out, err);
}

}  // namespace

int run(const std::vector<std::string>& args, EnvMap env, std::ostream& out, std::ostream& err, Terminal& terminal,
        bool stdout_is_terminal) {
    OutputFormat format = OutputFormat::Text;  // errors before the format is known are text
    int code = 1;
    // The last guard: a library exception never ends the process unprinted.
    try {
        code = run_sequence(args, std::move(env), out, err, terminal, stdout_is_terminal, format);
    } catch (const std::bad_alloc&) {
        err << out_of_memory_line;
    } catch (const std::exception& e) {
        // The line is made whole before it is written: printing it may run
        // out of memory too.
        try {
            err << "error: " + unicode::escape_controls(e.what()) + '\n';
        } catch (const std::bad_alloc&) {
            err << out_of_memory_line;
        }
    } catch (...) {
        err << "error: unexpected failure\n";
    }
    return check_standard_output(out, err, format, code);
}

}  // namespace kestrune
