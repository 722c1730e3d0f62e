#include "commands/health.hpp"

#include "config/files.hpp"
#include "config/settings.hpp"
#include "context.hpp"

namespace kestrune {

Result<CommandOutcome> run(CommandContext& context, HealthCommand) {
    // Loaded and resolved here rather than through connect_for_command: a
    // profile whose session expired, or that has no token at all, must still
    // be able to ask. The run sequence printed the files' warnings already.
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());
    auto settings = resolve_settings(*files, context.globals, context.env, context.stdout_is_terminal);
    if (!settings) return fail(settings.error());
    auto connection = connect_anonymous(std::move(*settings), context.paths);
    if (!connection) return fail(connection.error());
    auto answer = connection->client.get_json({"health"}, {});
    if (!answer) return fail(answer.error());
    return CommandOutcome{RenderKind::key_value(), {}, std::move(*answer), 0};
}

}  // namespace kestrune
