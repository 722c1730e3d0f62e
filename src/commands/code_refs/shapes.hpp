// The fixed shapes that tell an SDK call or a configuration value from any
// other appearance of a flag key. Built once per process, on first use.
#pragma once

#include <string>
#include <vector>

#include <re2/re2.h>

namespace kestrune::code_refs {

struct KeyShapes {
    re2::RE2 call;   // the text before the key's opening quote: an SDK call
    re2::RE2 field;  // the text before the key's opening quote: a key field
    re2::RE2 cli;    // the text before the key: a flag option or the evaluate command
    re2::RE2 yaml;   // the text before the key: a list item or a name and ":" or "="
};

// The SDK call names, joined into the call shape in this order.
const std::vector<std::string>& call_names();

const KeyShapes& key_shapes();

}  // namespace kestrune::code_refs
