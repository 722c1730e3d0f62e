#include "platform/thread_memory.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>

namespace kestrune::thread_memory {

bool mapping_fails_for_memory(std::size_t bytes) {
    // Read-write and private, as the stack is once its guard is set: that is
    // what an address-space limit and strict overcommit both count.
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return errno == ENOMEM;
    ::munmap(mapped, bytes);
    return false;
}

bool thread_stack_fails_for_memory() {
    std::size_t stack = 0;
    std::size_t guard = 0;
    pthread_attr_t defaults;
    if (::pthread_getattr_default_np(&defaults) == 0) {
        ::pthread_attr_getstacksize(&defaults, &stack);
        ::pthread_attr_getguardsize(&defaults, &guard);
        ::pthread_attr_destroy(&defaults);
    }
    if (stack == 0) {
        // Where the default cannot be read: the soft stack limit, which glibc
        // takes as its default, or its 2 MiB when there is no limit.
        rlimit limit{};
        stack = ::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur
                                                                                           : std::size_t{2} << 20;
    }
    return mapping_fails_for_memory(stack + guard);
}

}  // namespace kestrune::thread_memory
