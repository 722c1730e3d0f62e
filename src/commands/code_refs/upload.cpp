#include "commands/code_refs/upload.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "platform/memory.hpp"
#include "platform/os_error.hpp"
#include "version.hpp"

namespace kestrune::code_refs {

namespace {

std::function<void()> reference_hook;

// While a document is built: room set aside in pieces small enough to be
// reused by any allocation, and whether the allocator has had to use it.
constexpr std::size_t kReservePiece = 16 * 1024;
std::vector<void*> reserve;
bool memory_ran_out = false;

void release_reserve() noexcept {
    for (void* piece : reserve) std::free(piece);
    reserve.clear();
}

// The allocator's handler while a document is built. Freeing a JSON value
// allocates, in a destructor that must not throw: so a failure is noted and
// a piece of the room handed back for the allocation to be tried again, and
// the build stops at its next reference, where throwing is safe.
void hand_back_reserve() {
    memory_ran_out = true;
    if (reserve.empty()) {
        std::set_new_handler(nullptr);
        memory::throw_out_of_memory();
    }
    std::free(reserve.back());
    reserve.pop_back();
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
    auto& items = references.get_ref<Json::array_t&>();
    try {
        items.reserve(report.references.size());
        for (const CodeReference& reference : report.references) {
            if (memory_ran_out) memory::throw_out_of_memory();
            if (reference_hook) reference_hook();
            items.push_back(reference_object(reference));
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
    } catch (...) {
        // One reference at a time: freeing the whole list at once takes a
        // stack as long as the list, which is what may not be had now.
        while (!items.empty()) items.pop_back();
        throw;
    }
}

Result<Json> build_upload_document(const RepositoryInfo& repository, const ScanReport& report) {
    CliError out_of_memory = CliError::other(fmt::format("cannot build the upload: {}", os_error_text(ENOMEM)));
    // Enough to finish one reference and to free a partial document, whose
    // freeing takes a small stack per array and object.
    const std::size_t pieces = (128 * 1024 + 32 * report.references.size()) / kReservePiece + 1;
    memory_ran_out = false;
    try {
        reserve.reserve(pieces);
    } catch (const std::bad_alloc&) {
        return fail(std::move(out_of_memory));
    }
    for (std::size_t i = 0; i < pieces; ++i) {
        void* piece = std::malloc(kReservePiece);
        if (!piece) {
            release_reserve();
            return fail(std::move(out_of_memory));
        }
        std::memset(piece, 0, kReservePiece);  // really taken, not only promised
        reserve.push_back(piece);
    }
    const std::new_handler previous = std::set_new_handler(hand_back_reserve);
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
