/*
 * Checks that mapping_fails_for_memory is true only when a mapping of the given size is refused
 * for lack of memory, and that a thread stack can be had. A zero size is refused for another
 * reason, so it counts as false.
 */
#include <gtest/gtest.h>

#include "platform/thread_memory.hpp"

namespace kestrune {
namespace {

TEST(ThreadMemory, OnlyAMappingRefusedForMemoryCounts) {
    struct Case {
        std::size_t bytes;
        bool fails_for_memory;
    } cases[] = {
        {4096, false},
        {std::size_t{8} << 20, false},
        {std::size_t{1} << 62, true},  // beyond any address space: ENOMEM
        {0, false},                    // EINVAL, not memory
    };
    for (const Case& c : cases)
        EXPECT_EQ(thread_memory::mapping_fails_for_memory(c.bytes), c.fails_for_memory) << c.bytes;
    EXPECT_FALSE(thread_memory::thread_stack_fails_for_memory());
}

}  // namespace
}  // namespace kestrune
