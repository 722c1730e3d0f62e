// The code-references upload document: one repository, branch and commit
// with every reference a scan kept and the scan's counts. `code-refs scan`
// sends it compressed with gzip, or prints it with --dry-run.
#pragma once

#include "code_refs/scan.hpp"
#include "commands/code_refs/repository.hpp"
#include "errors.hpp"

namespace kestrune::code_refs {

// The document as a JSON object; its keys come out in byte order at every
// level. Optional values leave their key out, except browseUrlTemplate,
// which is null when there is none. Reads its inputs only.
Json build_code_refs_upload(const RepositoryInfo& repository, const ScanReport& report);

}  // namespace kestrune::code_refs
