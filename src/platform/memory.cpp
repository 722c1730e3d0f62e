#include "platform/memory.hpp"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

namespace kestrune::memory {

namespace {

// The pages are never touched, so they cost address space and no resident
// memory; under a tight address-space limit the reserve is smaller.
std::atomic<void*> reserve{nullptr};
std::size_t reserve_bytes = 0;

std::string_view out_of_memory_line;
void (*abandon_work)() noexcept = nullptr;
std::terminate_handler previous_terminate = nullptr;

void give_back_reserve() noexcept {
    if (void* pages = reserve.exchange(nullptr)) munmap(pages, reserve_bytes);
}

void on_allocation_failure() { throw_out_of_memory(); }

bool is_out_of_memory(const std::type_info* type) {
    return type && (*type == typeid(std::bad_alloc) || *type == typeid(std::bad_array_new_length));
}

// Asks nothing of the heap: the exception's type is read off the exception
// being handled, without copying it.
[[noreturn]] void on_terminate() {
    if (is_out_of_memory(abi::__cxa_current_exception_type())) {
        if (abandon_work) abandon_work();
        [[maybe_unused]] auto written = write(2, out_of_memory_line.data(), out_of_memory_line.size());
        std::_Exit(1);
    }
    if (previous_terminate) previous_terminate();
    std::abort();
}

}  // namespace

void prepare_for_running_out(std::string_view line, void (*abandon)() noexcept) {
    out_of_memory_line = line;
    abandon_work = abandon;
    if (!reserve.load()) {
        for (std::size_t bytes = 8 << 20; bytes >= 256 << 10; bytes /= 2) {
            void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (pages == MAP_FAILED) continue;
            reserve_bytes = bytes;
            reserve.store(pages);
            break;
        }
    }
    std::set_new_handler(on_allocation_failure);
    if (std::get_terminate() != on_terminate) previous_terminate = std::set_terminate(on_terminate);
}

void throw_out_of_memory() {
    give_back_reserve();
    throw std::bad_alloc();
}

bool reserve_held() { return reserve.load() != nullptr; }

}  // namespace kestrune::memory
