// `admin RESOURCE OPERATION`: one request per operation on the backend's
// generic collections, driven by a static table of where each collection and
// its items live and what the backend offers for it; and `admin clients
// rotate-key`, which replaces an SDK client's key after a confirmation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api.hpp"
#include "commands/admin_args.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"
#include "terminal.hpp"

namespace kestrune {

// One row of the resource table.
struct ResourceDescriptor {
    std::string_view name;        // the resource's command word
    std::string_view collection;  // "/"-separated, under teams/{team}/ when team_scoped
    std::string_view item;        // "/"-separated; the id follows; empty without item operations
    std::optional<HttpMethod> update_method;
    bool team_scoped = false;
    bool list = false;
    bool create = false;
    bool get = false;
    bool del = false;
};

// The row of the resource and the operation chosen for it. Never asked for
// `clients rotate-key`, which run_admin takes aside first.
std::pair<ResourceDescriptor, ResourceOperation> resource_descriptor(const AdminResource& resource);

// The pieces of a "/"-separated path (empty pieces kept), then the id.
PathSegments split_slash_segments(std::string_view path, const std::string& id);

// (id, name) of each object of the array whose `id` is a string and whose
// `name` is a string equal to `name` under ASCII case folding, in array order.
std::vector<std::pair<std::string, std::string>> items_named(const Json& items, std::string_view name);

// Asks before a key is replaced; the default answer is no.
Status confirm_key_rotation(Terminal& terminal, const std::string& label);

Result<CommandOutcome> run(CommandContext& context, AdminResource resource);
Result<CommandOutcome> run_rotate_client_key(const CommandContext& context, const RotateKey& args);

}  // namespace kestrune
