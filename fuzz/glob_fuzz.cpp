// Both glob dialects and the ignore-file rules. Input: a mode digit, then
// NUL-separated pieces.
//   0  glob (gitignore dialect), then paths: a literal shape and the regex
//      of the same glob agree on every path
//   1  the same for the path dialect of the scanner configuration
//   2  the text of an ignore file, then paths matched as files and as
//      directories
#include <cstdint>
#include <memory>
#include <string>

#include <re2/re2.h>

#include "fuzz_input.hpp"
#include "platform/gitignore.hpp"
#include "platform/glob.hpp"
#include "platform/unicode.hpp"

using namespace kestrune;
using kestrune::fuzz::check;

namespace {

void globs(const std::vector<std::string>& pieces, glob::Syntax syntax) {
    auto pattern = glob::parse(pieces[0], syntax);
    auto compiled = glob::Glob::compile(pieces[0], syntax);
    bool utf8 = unicode::is_valid_utf8(pieces[0]);
    if (!pattern) {
        check(!compiled && !pattern.error().empty());
        return;
    }
    // The regex of a path glob must be UTF-8; only a literal one does without.
    if (!compiled) {
        check(syntax == glob::Syntax::Path && !utf8 && pattern->shape == glob::Pattern::Shape::Regex);
        return;
    }
    // The literal shapes are only a shortcut and must say what the regex
    // says. Every regex compiles, but for a path glob that is not UTF-8: a
    // literal one still matches its bytes, any other is refused.
    auto regex = glob::compile_regex(pattern->regex, syntax);
    if (syntax == glob::Syntax::Path && !utf8) {
        check(pattern->shape != glob::Pattern::Shape::Regex || !regex);
        if (!regex) return;
    }
    check(regex.has_value());
    glob::GlobSet set;
    set.add(*compiled);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        bool matched = compiled->matches(pieces[i]);
        check(set.matches(pieces[i]) == matched);
        if (pattern->shape != glob::Pattern::Shape::Regex) {
            // The path dialect reads characters, so invalid UTF-8 is only
            // ever met by the regex.
            if (syntax == glob::Syntax::Path && !unicode::is_valid_utf8(pieces[i])) continue;
            check(glob::matches_shape(*pattern, pieces[i]) == RE2::FullMatch(pieces[i], **regex));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::bytes(data, size);
    unsigned chosen = fuzz::mode(input, 3);
    auto pieces = fuzz::split_nul(input);
    switch (chosen) {
    case 0: globs(pieces, glob::Syntax::Gitignore); break;
    case 1: globs(pieces, glob::Syntax::Path); break;
    case 2: {
        auto rules = gitignore::Rules::from_text(pieces[0]);
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            rules.match(pieces[i], false);
            rules.match(pieces[i], true);
        }
        break;
    }
    }
    return 0;
}
