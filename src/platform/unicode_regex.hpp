// Unicode-aware Perl classes for RE2.
//
// RE2's \s, \w and \d are ASCII-only. Patterns written for an engine whose
// classes follow Unicode (\s = White_Space, \w = alphabetic, marks, decimal
// digits, connector punctuation and joiners, \d = decimal digits) are
// rewritten here into explicit code-point classes before RE2 compiles them.
// \b and \B keep RE2's ASCII meaning.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace kestrune::unicode_regex {

// Rewrites \s \S \w \W \d \D outside and inside bracket classes. Escaped
// backslashes, \Q...\E literals and [:name:] classes are left alone.
std::string with_unicode_classes(std::string_view pattern);

// Calls `on_match` with capture `group` of every non-overlapping match of `re`
// in `text`, left to right, as replace-all does: an empty match right after
// the previous match is not one, and a group that took no part is skipped.
// The captured view points into `text`.
void for_each_match(const RE2& re, std::string_view text, int group,
                    const std::function<void(std::string_view captured)>& on_match);

}  // namespace kestrune::unicode_regex
