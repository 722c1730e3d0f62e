// The code-references upload document: one repository, branch and commit
// with every reference a scan kept and the scan's counts. `code-refs scan`
// sends it compressed with gzip, or prints it with --dry-run.
#pragma once

#include <functional>

#include "code_refs/scan.hpp"
#include "commands/code_refs/repository.hpp"
#include "errors.hpp"

namespace kestrune::code_refs {

// The document as a JSON object; its keys come out in byte order at every
// level. Optional values leave their key out, except browseUrlTemplate,
// which is null when there is none. Reads its inputs only.
Json build_code_refs_upload(const RepositoryInfo& repository, const ScanReport& report);

// The same, where memory may run out: then the error "cannot build the
// upload: Cannot allocate memory (os error 12)", never an abort. Freeing a
// JSON value takes memory itself, in a destructor that must not throw: so
// room is set aside first, handed back a piece at a time when allocations
// fail, and the build stops at its next reference.
Result<Json> build_upload_document(const RepositoryInfo& repository, const ScanReport& report);

namespace test_hooks {
// Called before each reference is added to the document (it may throw).
void set_upload_reference_hook(std::function<void()> hook);
}  // namespace test_hooks

}  // namespace kestrune::code_refs
