// Memory running out, ended the same way wherever it happens: one line on
// standard error and exit 1, never an abort.
//
// An allocation that fails throws std::bad_alloc, which the program catches
// at its top. Two things stand in the way, and this module deals with both:
// - Unwinding needs memory of its own: destroying a JSON document that holds
//   other values allocates. Address space is set aside at start and given
//   back just before the failure is thrown, by the new-handler and by
//   throw_out_of_memory(), for a library that reports memory running out by
//   a result code.
// - An allocation can fail where nothing may be thrown: in a destructor, or
//   during unwinding once the reserve is spent. The exception then reaches
//   std::terminate, whose handler ends the process with the line instead of
//   an abort, after the clean-up that a signal would do.
#pragma once

#include <string_view>

namespace kestrune::memory {

// Sets the reserve aside (again, when it has been given back), installs the
// new-handler and the terminate handler. `line` (kept, so of static storage)
// is written to standard error when a std::bad_alloc reaches std::terminate,
// after `abandon`, which must be async-signal-safe.
void prepare_for_running_out(std::string_view line, void (*abandon)() noexcept);

// Gives the reserve back, then throws std::bad_alloc: for a library that
// says it ran out of memory by a result code rather than by throwing.
[[noreturn]] void throw_out_of_memory();

// Whether the reserve is still set aside.
bool reserve_held();

}  // namespace kestrune::memory
