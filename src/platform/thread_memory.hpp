// Whether a thread that could not start failed for want of memory.
//
// glibc's pthread_create reports a stack it could not map (ENOMEM) as
// EAGAIN, the same code as a limit on threads or processes, so the code
// alone cannot tell the two apart. Asked right after such a failure, these
// map (and give back) as much memory as the failed start needed.
#pragma once

#include <cstddef>

namespace kestrune::thread_memory {

// True when `bytes` of private read-write memory cannot be mapped now for
// want of memory (ENOMEM); any other outcome is false.
bool mapping_fails_for_memory(std::size_t bytes);

// The same for a new thread's stack at the process's default size, guard
// included, as pthread_create maps it for a thread without attributes.
bool thread_stack_fails_for_memory();

}  // namespace kestrune::thread_memory
