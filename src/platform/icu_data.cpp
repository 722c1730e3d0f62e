#include "platform/icu_data.hpp"

#if KESTRUNE_ICU_LINKED_IN

#include <dlfcn.h>
#include <unicode/udata.h>
#include <unicode/utypes.h>
#include <unicode/uvernum.h>

#include <cstdint>
#include <mutex>
#include <new>

#include "platform/memory.hpp"

// ICU's code is linked into the program and its data is not. ICU refers to
// its data by address, so linking the system's data library directly would
// make the loader copy all 30 MB of it into the program at every start. The
// program defines the data's entry point as an empty table instead, and opens
// the system's data library the first time a caller needs it.

struct KestruneEmptyIcuData {
    std::uint16_t header_size;
    std::uint8_t magic1, magic2;
    UDataInfo info;
    char padding[8];
    std::uint32_t count, reserved;
};

// A table of contents by pointers ("ToCP") with no entries.
extern "C" alignas(16) const KestruneEmptyIcuData U_ICUDATA_ENTRY_POINT = {
    .header_size = 32,
    .magic1 = 0xda,
    .magic2 = 0x27,
    .info = {.size = sizeof(UDataInfo),
             .reservedWord = 0,
             .isBigEndian = U_IS_BIG_ENDIAN,
             .charsetFamily = U_CHARSET_FAMILY,
             .sizeofUChar = sizeof(UChar),
             .reservedByte = 0,
             .dataFormat = {'T', 'o', 'C', 'P'},
             .formatVersion = {1, 0, 0, 0},
             .dataVersion = {0, 0, 0, 0}},
    .padding = {},
    .count = 0,
    .reserved = 0,
};

#define KESTRUNE_NAME_OF(symbol) KESTRUNE_NAME_OF_EXPANDED(symbol)
#define KESTRUNE_NAME_OF_EXPANDED(symbol) #symbol

namespace kestrune::icu_data {

void ensure_loaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept open for the life of the process. Without it ICU reports its
        // data as missing, which callers handle as any other ICU failure.
        void* library = dlopen("libicudata.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        const void* data = dlsym(library, KESTRUNE_NAME_OF(U_ICUDATA_ENTRY_POINT));
        if (data == nullptr) return;
        UErrorCode status = U_ZERO_ERROR;
        udata_setCommonData(data, &status);
        // Thrown rather than left to look like missing data; the next call
        // tries again.
        if (status == U_MEMORY_ALLOCATION_ERROR) memory::throw_out_of_memory();
    });
}

}  // namespace kestrune::icu_data

#else

namespace kestrune::icu_data {

// ICU comes from its shared libraries, which find their data themselves.
void ensure_loaded() {}

}  // namespace kestrune::icu_data

#endif
