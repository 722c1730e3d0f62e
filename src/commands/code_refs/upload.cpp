#include "commands/code_refs/upload.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "version.hpp"

namespace kestrune::code_refs {

namespace {

std::function<void()> reference_hook;

// The room set aside while a document is built (see build_upload_document).
void* reserve = nullptr;

void release_reserve() noexcept {
    std::free(reserve);
    reserve = nullptr;
}

// The allocator's handler while a document is built: the first failure
// hands the room back and ends the build, before anything is unwound.
void release_reserve_and_fail() {
    release_reserve();
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

Json reference_object(const CodeReference& reference) {
    Json out = Json::object();
    out["key"] = reference.key;
    out["path"] = reference.path;
    out["line"] = reference.line;
    out["kind"] = std::string(reference_kind_name(reference.kind));
    out["isTest"] = reference.is_test;
    if (reference.alias) out["alias"] = *reference.alias;
    if (reference.project) out["project"] = *reference.project;
    if (!reference.context.empty()) {
        Json context = Json::array();
        for (const ContextLine& line : reference.context) context.push_back({{"line", line.line}, {"text", line.text}});
        out["context"] = std::move(context);
    }
    return out;
}

Json repository_object(const RepositoryInfo& repository) {
    Json out = Json::object();
    out["name"] = repository.name;
    out["browseUrlTemplate"] = repository.browse_url_template ? Json(*repository.browse_url_template) : Json(nullptr);
    if (repository.default_branch) out["defaultBranch"] = *repository.default_branch;
    return out;
}

}  // namespace

Json build_code_refs_upload(const RepositoryInfo& repository, const ScanReport& report) {
    Json references = Json::array();
    for (const CodeReference& reference : report.references) {
        if (reference_hook) reference_hook();
        references.push_back(reference_object(reference));
    }
    Json out = Json::object();
    out["repository"] = repository_object(repository);
    out["branch"] = repository.branch;
    out["commitSha"] = repository.commit;
    out["scannerVersion"] = std::string(kVersion);
    out["filesScanned"] = report.files_scanned;
    out["keysSearched"] = report.keys_searched;
    out["truncatedCount"] = report.truncated_count;
    out["references"] = std::move(references);
    return out;
}

Result<Json> build_upload_document(const RepositoryInfo& repository, const ScanReport& report) {
    CliError out_of_memory = CliError::other(fmt::format("cannot build the upload: {}", os_error_text(ENOMEM)));
    // Freeing the document's values needs a small stack for each array and
    // object; its size follows the number of references.
    const std::size_t reserve_bytes = 64 * 1024 + 64 * report.references.size();
    reserve = std::malloc(reserve_bytes);
    if (!reserve) return fail(std::move(out_of_memory));
    std::memset(reserve, 0, reserve_bytes);  // really taken, not only promised
    const std::new_handler previous = std::set_new_handler(release_reserve_and_fail);
    try {
        Json document = build_code_refs_upload(repository, report);
        std::set_new_handler(previous);
        release_reserve();
        return document;
    } catch (const std::bad_alloc&) {
        std::set_new_handler(previous);
        release_reserve();
        return fail(std::move(out_of_memory));
    }
}

namespace test_hooks {
void set_upload_reference_hook(std::function<void()> hook) { reference_hook = std::move(hook); }
}  // namespace test_hooks

}  // namespace kestrune::code_refs
