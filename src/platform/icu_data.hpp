// ICU's data files (the normalization tables behind international domain
// names, among others), as opposed to the character properties compiled into
// its code.
#pragma once

namespace kestrune::icu_data {

// Makes ICU's data available. Call it before an ICU function that may read
// the data; after the first call it costs nothing. Throws std::bad_alloc
// when ICU runs out of memory taking the data.
void ensure_loaded();

}  // namespace kestrune::icu_data
