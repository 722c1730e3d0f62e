/*
 * Turns each `users` subcommand into one planned request and sends it. read builds the UsersArgs
 * variant from the chosen subcommand's matches, plan_users maps each alternative to an HTTP
 * method, a path and an optional body, and run passes that plan to send_planned. Planning errors,
 * such as a bad user id, go to send_planned inside the Result rather than being returned here.
 */
#include "commands/users.hpp"

#include "api.hpp"
#include "commands/account_requests.hpp"

namespace kestrune {

using argparse::Command;
using argparse::Matches;
using argparse::required_text;

namespace {

// `roles` is a GET without a body and checks the user id as a path segment itself. The other three
// are POSTs that send DATA through data_request, which gets the id and its label for its own
// check.
Result<AccountRequest> plan_users(const UsersArgs& args) {
    using Args = UsersArgs;
    if (auto* c = std::get_if<Args::Roles>(&args.command)) {
        if (auto ok = check_path_segment(c->user_id, "user id"); !ok) return fail(ok.error());
        return without_body(HttpMethod::get(), {"users", c->user_id, "roles"});
    }
    if (auto* c = std::get_if<Args::SetRoles>(&args.command))
        return data_request(HttpMethod::post(), {"users", c->user_id, "roles"}, c->data, c->user_id, "user id");
    if (auto* c = std::get_if<Args::SetTeams>(&args.command))
        return data_request(HttpMethod::post(), {"users", c->user_id, "teams"}, c->data, c->user_id, "user id");
    // This is reached only when the three get_if tests fail. A new alternative needs its own
    // branch above, or std::get throws bad_variant_access.
    const auto& c = std::get<Args::TemporaryPassword>(args.command);
    return data_request(HttpMethod::post(), {"auth", "users", c.user_id, "temporary-password"}, c.data, c.user_id,
                        "user id");
}

}  // namespace

void UsersArgs::grammar(argparse::Command& cmd) {
    // The argument names "user_id" and, through with_id_and_data, "data" are the keys that read
    // takes the values from.
    cmd.subcommand(with_id(Command("roles", "Show a user's roles"), "user_id", "USER_ID"));
    cmd.subcommand(with_id_and_data(Command("set-roles", "Assign roles (JSON body)"), "user_id", "USER_ID"));
    cmd.subcommand(with_id_and_data(Command("set-teams", "Assign teams (JSON body)"), "user_id", "USER_ID"));
    cmd.subcommand(with_id_and_data(Command("temporary-password", "Set a temporary password (JSON body)"),
                                    "user_id", "USER_ID"));
    cmd.require_subcommand();
}

argparse::ParseResult<UsersArgs> UsersArgs::read(const argparse::Matches& matches) {
    auto chosen = argparse::chosen_subcommand(matches);
    if (!chosen) return std::unexpected(chosen.error());
    std::string_view name = chosen->word;
    const Matches& m = *chosen->matches;
    // Each value is read through r, and r.result turns the built arguments into the parse result.
    argparse::RequiredValues r(m);
    using Args = UsersArgs;
    if (name == "roles") return r.result(Args{Args::Roles{r.text("user_id")}});
    if (name == "set-roles") return r.result(Args{Args::SetRoles{r.text("user_id"), r.text("data")}});
    if (name == "set-teams") return r.result(Args{Args::SetTeams{r.text("user_id"), r.text("data")}});
    if (name == "temporary-password") return r.result(Args{Args::TemporaryPassword{r.text("user_id"), r.text("data")}});
    return std::unexpected(argparse::unknown_subcommand_error(name));
}

Result<CommandOutcome> run(CommandContext& context, UsersArgs args) {
    return send_planned(context, plan_users(args));
}

}  // namespace kestrune
