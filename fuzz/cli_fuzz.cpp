// The command line against the program's whole grammar: any argument vector
// (NUL-separated) is a usage error, help, the version or a parse whose
// matches read into one command's record, never a crash.
#include <cstdint>
#include <string>

#include "cli.hpp"
#include "fuzz_input.hpp"
#include "platform/argparse.hpp"

using namespace kestrune;
using kestrune::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Prepared once: parse() would otherwise prepare the whole tree per input.
    static const argparse::Command grammar = argparse::prepared(Cli::command());
    std::vector<std::string> args = fuzz::split_nul(fuzz::bytes(data, size));
    args.insert(args.begin(), "kestrune");
    argparse::ParseOutcome parsed = argparse::parse(grammar, args);
    switch (parsed.kind) {
    case argparse::ParseOutcome::Kind::Help:
    case argparse::ParseOutcome::Kind::Version:
    case argparse::ParseOutcome::Kind::Error:
        check(!parsed.text.empty() && parsed.text.back() == '\n');
        break;
    case argparse::ParseOutcome::Kind::Matched: {
        global_options_from_matches(parsed.matches);
        auto command = cli_command_from_matches(parsed.matches);
        if (!command) argparse::render_error(grammar, command.error(), "kestrune");
        else check(!command_word(*command).empty());
        break;
    }
    }
    return 0;
}
