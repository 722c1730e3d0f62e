// The command line: any argument vector (NUL-separated) is a usage error,
// help, the version or a parse whose matches read into one command's record,
// never a crash, and the grammar a run trims to its words gives the outcome
// of the whole grammar.
#include <cstdint>
#include <string>

#include "cli.hpp"
#include "fuzz_input.hpp"
#include "platform/argparse.hpp"

using namespace kestrune;
using kestrune::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Prepared once: parse() would otherwise prepare the whole tree per input.
    static const argparse::Command whole = argparse::prepared(Cli::command());
    std::vector<std::string> args = fuzz::split_nul(fuzz::bytes(data, size));
    args.insert(args.begin(), "kestrune");
    // A run parses against only the grammar its words need; that must end
    // as a parse against the whole grammar does.
    argparse::ParseOutcome parsed = argparse::parse(Cli::command_for(args), args);
    argparse::ParseOutcome reference = argparse::parse(whole, args);
    check(parsed.kind == reference.kind);
    check(parsed.text == reference.text);
    switch (parsed.kind) {
    case argparse::ParseOutcome::Kind::Help:
    case argparse::ParseOutcome::Kind::Version:
    case argparse::ParseOutcome::Kind::Error:
        check(!parsed.text.empty() && parsed.text.back() == '\n');
        break;
    case argparse::ParseOutcome::Kind::Matched: {
        global_options_from_matches(parsed.matches);
        auto command = cli_command_from_matches(parsed.matches);
        auto expected = cli_command_from_matches(reference.matches);
        check(command.has_value() == expected.has_value());
        if (!command) argparse::render_error(whole, command.error(), "kestrune");
        else check(command_word(*command) == command_word(*expected));
        break;
    }
    }
    return 0;
}
