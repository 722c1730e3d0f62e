// Unicode-aware Perl classes for RE2.
//
// RE2's \s, \w and \d are ASCII-only. Patterns written for an engine whose
// classes follow Unicode (\s = White_Space, \w = alphabetic, marks, decimal
// digits, connector punctuation and joiners, \d = decimal digits) are
// rewritten here into explicit code-point classes before RE2 compiles them.
// \b and \B keep RE2's ASCII meaning.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::unicode_regex {

// Rewrites \s \S \w \W \d \D outside and inside bracket classes. Escaped
// backslashes, \Q...\E literals and [:name:] classes are left alone.
std::string with_unicode_classes(std::string_view pattern);

}  // namespace kestrune::unicode_regex
