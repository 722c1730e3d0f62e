/*
 * Builds the `admin` grammar and reads its matches into an AdminResource, without sending any
 * request. Each entry of kResources becomes a subcommand with list, get, create, update and
 * delete, and the entry at the Clients position also gets rotate-key. `read` finds the resource
 * word, then the operation word, and fails with an unknown-subcommand error when either matches
 * nothing. kResources must follow AdminResourceKind order, since admin_resource_word indexes it by
 * the enum value.
 */
#include "commands/admin_args.hpp"

#include <array>

namespace kestrune {

using argparse::Command;
using argparse::flag;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::positional;
using argparse::required_text;

namespace {

struct ResourceWord {
    const char* word;
    const char* about;
};

// The position of each entry is its AdminResourceKind value, so the order here must match the
// enum.
constexpr std::array<ResourceWord, kAdminResourceCount> kResources{{
    {"environments", "Team environments"},
    {"contexts", "Team evaluation contexts"},
    {"clients", "Team SDK clients"},
    {"system-clients", "Team system clients (CI tokens are under `system-clients`)"},
    {"pipelines", "Team pipelines"},
    {"rollout-templates", "Team rollout templates"},
    {"metric-definitions", "Team metric definitions"},
    {"teams", "Teams"},
    {"users", "Users"},
    {"roles", "Roles"},
    {"sso-providers", "SSO providers"},
    {"jira-integrations", "Team Jira integrations"},
    {"approval-policies", "Team approval policies"},
    {"freeze-windows", "Team freeze windows"},
    {"rule-groups", "Criteria rule groups"},
}};

// The `list` operation takes page options and a repeatable --query; the KEY=VALUE texts are kept
// unparsed here.
Command operation_list() {
    Command list("list", "List them");
    augment_page_args(list);
    list.arg(option("query", "query", "KEY=VALUE", "Extra query parameter; repeat for several").repeat());
    return list;
}

Command resource_command(const ResourceWord& word, bool with_rotate_key) {
    Command cmd(word.word, word.about);
    cmd.subcommand(operation_list());
    cmd.subcommand(Command("get", "Show one").arg(positional("id", "ID").require()));
    cmd.subcommand(Command("create", "Create one from JSON (inline, @file or - for stdin)")
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(Command("update", "Change one with a JSON body")
                       .arg(positional("id", "ID").require())
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(Command("delete", "Delete one").arg(positional("id", "ID").require()));
    // Only grammar decides with_rotate_key, passing true for the entry at the Clients position
    // alone.
    if (with_rotate_key)
        cmd.subcommand(Command("rotate-key", "Replace a client's API key and print the new SDK key once")
                           .arg(positional("client", "CLIENT", "Client id or name").require())
                           .arg(flag("yes", "yes", "Rotate without asking for confirmation")));
    cmd.require_subcommand();
    return cmd;
}

// Reads one of the five common operations; nullopt when the name is another.
std::optional<ParseResult<ResourceOperation>> read_operation(std::string_view name, const Matches& m) {
    // list has no required value, so it never yields an error here.
    if (name == "list") return ResourceOperation{ResourceList{page_args_from_matches(m), m.get_many("query")}};
    if (name == "get") {
        auto id = required_text(m, "id");
        if (!id) return std::unexpected(id.error());
        return ResourceOperation{ResourceGet{*id}};
    }
    if (name == "create") {
        auto data = required_text(m, "data");
        if (!data) return std::unexpected(data.error());
        return ResourceOperation{ResourceCreate{*data}};
    }
    if (name == "update") {
        auto id = required_text(m, "id");
        if (!id) return std::unexpected(id.error());
        auto data = required_text(m, "data");
        if (!data) return std::unexpected(data.error());
        return ResourceOperation{ResourceUpdate{*id, *data}};
    }
    if (name == "delete") {
        auto id = required_text(m, "id");
        if (!id) return std::unexpected(id.error());
        return ResourceOperation{ResourceDelete{*id}};
    }
    // nullopt tells the caller the word is no common operation, as opposed to a missing required
    // value.
    return std::nullopt;
}

}  // namespace

namespace {

// One resource's operation; `clients` alone also has rotate-key.
ParseResult<AdminResource> read_resource(AdminResourceKind kind, const Matches& resource) {
    auto chosen = argparse::chosen_subcommand(resource);
    if (!chosen) return std::unexpected(chosen.error());
    const Matches& m = *chosen->matches;
    bool clients = kind == AdminResourceKind::Clients;
    // rotate-key counts only under Clients; under any other resource the word reaches
    // read_operation and is refused as unknown.
    if (clients && chosen->word == "rotate-key") {
        auto client = required_text(m, "client");
        if (!client) return std::unexpected(client.error());
        return AdminResource{kind, ClientsArgs{RotateKey{*client, m.get_flag("yes")}}};
    }
    auto op = read_operation(chosen->word, m);
    // An outer nullopt becomes an unknown-subcommand error, while an inner error is passed on as
    // it is.
    if (!op) return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
    if (!*op) return std::unexpected(op->error());
    // Clients always carries ClientsArgs, even for the five common operations; every other kind
    // gets ResourceArgs.
    if (clients) return AdminResource{kind, ClientsArgs{std::move(**op)}};
    return AdminResource{kind, ResourceArgs{std::move(**op)}};
}

}  // namespace

// E.g. AdminResourceKind::Users has value 8 and gives "users".
std::string_view admin_resource_word(AdminResourceKind kind) { return kResources[static_cast<int>(kind)].word; }

void AdminResource::grammar(Command& admin) {
    for (std::size_t i = 0; i < kResources.size(); ++i)
        admin.subcommand(resource_command(kResources[i], static_cast<AdminResourceKind>(i) == AdminResourceKind::Clients));
    admin.require_subcommand();
}

ParseResult<AdminResource> AdminResource::read(const Matches& admin) {
    auto chosen = argparse::chosen_subcommand(admin);
    if (!chosen) return std::unexpected(chosen.error());
    // Compares the word with each resource word in turn; if none matches, it is reported as an
    // unknown subcommand.
    for (int i = 0; i < kAdminResourceCount; ++i) {
        auto kind = static_cast<AdminResourceKind>(i);
        if (chosen->word == admin_resource_word(kind)) return read_resource(kind, *chosen->matches);
    }
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

}  // namespace kestrune
