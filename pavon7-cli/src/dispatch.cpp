/*
 * Routes a parsed command line to the handler for its subcommand. std::visit over the command
 * variant picks, at compile time, the run_ function that matches the alternative's type, and
 * passes it the shared global options and, where the handler takes them, that command's own
 * arguments.
 */
#include <type_traits>
#include <variant>

#include "commands.hpp"

namespace pavon7::cli {

CliResult dispatch(Cli& cli) {
    const Global& global = cli.global;
    return std::visit(
        [&global](auto& args) -> CliResult {
            using T = std::decay_t<decltype(args)>;
            // Each if constexpr branch is resolved per alternative, so only the chosen call is
            // compiled for a given T; the final else takes every alternative not listed above, so
            // a new command needs its own branch before it.
            if constexpr (std::is_same_v<T, ReadersArgs>)
                return run_readers(global);
            else if constexpr (std::is_same_v<T, InfoArgs>)
                return run_info(global);
            else if constexpr (std::is_same_v<T, ProgramArgs>)
                return run_program(global, args);
            else if constexpr (std::is_same_v<T, SyncTimeArgs>)
                return run_sync_time(global, args);
            else if constexpr (std::is_same_v<T, DisplayTimeoutArgs>)
                return run_display_timeout(global, args);
            else if constexpr (std::is_same_v<T, PinArgs>)
                return run_pin(global, args);
            else if constexpr (std::is_same_v<T, KeyArgs>)
                return run_key(global, args);
            else if constexpr (std::is_same_v<T, ResetArgs>)
                return run_reset(global, args);
            else if constexpr (std::is_same_v<T, TotpArgs>)
                return run_totp(global, args);
            else
                return run_legacy(global, args);
        },
        cli.command);
}

}  // namespace pavon7::cli
