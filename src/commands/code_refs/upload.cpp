#include "commands/code_refs/upload.hpp"

#include "version.hpp"

namespace kestrune::code_refs {

namespace {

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
    for (const CodeReference& reference : report.references) references.push_back(reference_object(reference));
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

}  // namespace kestrune::code_refs
