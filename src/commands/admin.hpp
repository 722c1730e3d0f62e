// `admin RESOURCE OPERATION`: fifteen resources, each with the operations
// list, get, create, update and delete, one request per operation on the
// backend's generic collections; and `admin clients rotate-key`, which
// replaces an SDK client's key after a confirmation.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api.hpp"
#include "commands/arg_groups.hpp"
#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// In the order of the resource table; the position is the resource's index.
enum class AdminResourceKind {
    Environments,
    Contexts,
    Clients,
    SystemClients,
    Pipelines,
    RolloutTemplates,
    MetricDefinitions,
    Teams,
    Users,
    Roles,
    SsoProviders,
    JiraIntegrations,
    ApprovalPolicies,
    FreezeWindows,
    RuleGroups,
};
inline constexpr int kAdminResourceCount = 15;

// The command word of a resource ("metric-definitions").
std::string_view admin_resource_word(AdminResourceKind kind);

struct ResourceList {
    PageArgs page;
    std::vector<std::string> query;
};
struct ResourceGet {
    std::string id;
};
struct ResourceCreate {
    std::string data;
};
struct ResourceUpdate {
    std::string id;
    std::string data;
};
struct ResourceDelete {
    std::string id;
};
using ResourceOperation = std::variant<ResourceList, ResourceGet, ResourceCreate, ResourceUpdate, ResourceDelete>;

struct ResourceArgs {
    ResourceOperation operation;
};

struct RotateKey {
    std::string client;
    bool yes = false;
};

struct ClientsArgs {
    std::variant<ResourceOperation, RotateKey> operation;
};

// The `admin` record: the resource and its operation (ClientsArgs exactly
// when the resource is Clients).
struct AdminResource {
    AdminResourceKind kind = AdminResourceKind::Environments;
    std::variant<ResourceArgs, ClientsArgs> args;

    static constexpr std::string_view word = "admin";
    static constexpr std::string_view about = "Create, read, update and delete resources";
    static void grammar(argparse::Command& admin);
    static argparse::ParseResult<AdminResource> read(const argparse::Matches& admin);
};

Result<CommandOutcome> run(CommandContext& context, AdminResource resource);

// The pieces of a "/"-separated path (empty pieces kept), then the id.
PathSegments split_slash_segments(std::string_view path, const std::string& id);

// (id, name) of each object of the array whose `id` is a string and whose
// `name` is a string equal to `name` under ASCII case folding, in array order.
std::vector<std::pair<std::string, std::string>> items_named(const Json& items, std::string_view name);

}  // namespace kestrune
