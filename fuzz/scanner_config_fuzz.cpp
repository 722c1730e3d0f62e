// The scanner's TOML configuration: any text reads into a configuration or
// gives the reader's description, and a configuration that reads goes on to
// be checked and compiled the way a scan does it.
#include <cstdint>
#include <string>

#include "code_refs/scan.hpp"
#include "fuzz_input.hpp"

using namespace kestrune;
using namespace kestrune::code_refs;
using kestrune::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto config = parse_scanner_config(fuzz::bytes(data, size));
    if (!config) {
        check(!config.error().empty());
        return 0;
    }
    for (AliasStyle style : config->alias_styles) check(!alias_style_name(style).empty());
    auto projects = compile_projects(config->projects);
    if (projects) {
        assign_project(*projects, "src/main.ts");
        assign_project(*projects, "web/a/b.tsx");
    }
    compile_patterns(config->patterns);
    if (auto redactions = compile_user_redactions(config->redact, {}))
        redact_text("token = secret-1234 flag-key api_key=abcdef0123456789", *redactions, "flag-key");
    return 0;
}
