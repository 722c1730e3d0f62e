// Both glob dialects and the ignore-file rules. Input: a mode digit, then
// NUL-separated pieces.
//   0  glob (gitignore dialect), then paths: a literal shape and the regex
//      of the same glob agree on every path, and a path the regex matches
//      holds the literal text of the regex shape; a plain glob is the literal
//      shape of its own text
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
    // Path globs come from the scanner's TOML file, so they are UTF-8; other
    // bytes only have to do no harm.
    if (syntax == glob::Syntax::Path && !unicode::is_valid_utf8(pieces[0])) {
        if (compiled)
            for (std::size_t i = 1; i < pieces.size(); ++i) compiled->matches(pieces[i]);
        return;
    }
    check(pattern.has_value() == compiled.has_value());
    if (!pattern) {
        check(!pattern.error().empty());
        return;
    }
    // A plain glob is taken as its own literal without parsing.
    if (glob::is_plain(pieces[0], syntax))
        check(pattern->shape == glob::Pattern::Shape::Literal && pattern->literal == pieces[0]);
    // Every pattern has a regex that compiles; the literal shapes are only a
    // shortcut and must say what the regex says.
    auto regex = glob::compile_regex(pattern->regex, syntax);
    check(regex.has_value());
    glob::GlobSet set;
    set.add(*compiled);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        bool matched = compiled->matches(pieces[i]);
        check(set.matches(pieces[i]) == matched);
        if (pattern->shape != glob::Pattern::Shape::Regex) {
            // A path glob's regex reads characters: a path that is not UTF-8
            // (a file name can be anything) meets only the shape.
            if (syntax == glob::Syntax::Path && !unicode::is_valid_utf8(pieces[i])) continue;
            check(glob::matches_shape(*pattern, pieces[i]) == RE2::FullMatch(pieces[i], **regex));
        } else if (matched) {
            check(pieces[i].find(pattern->literal) != std::string::npos);  // the text every match holds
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
