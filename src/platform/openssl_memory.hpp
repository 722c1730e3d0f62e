// Memory running out, as OpenSSL reports it: an entry of the thread's error
// queue whose reason is an allocation failure. It ends the run as memory
// running out everywhere else does, never as a fault of the input or a peer.
#pragma once

#include <openssl/err.h>

#include "platform/memory.hpp"

namespace kestrune::openssl_memory {

inline bool is_allocation_failure(unsigned long error) { return ERR_GET_REASON(error) == ERR_R_MALLOC_FAILURE; }

// After an OpenSSL call failed: empties the thread's error queue, cleared
// before the call, and throws std::bad_alloc (memory::throw_out_of_memory)
// when an allocation failure is among its entries. OpenSSL says so only the
// first time; a part that failed to set up stays failed, with no reason
// given, on later calls.
inline void throw_if_out_of_memory() {
    bool out_of_memory = false;
    while (unsigned long error = ERR_get_error()) out_of_memory = out_of_memory || is_allocation_failure(error);
    if (out_of_memory) memory::throw_out_of_memory();
}

}  // namespace kestrune::openssl_memory
