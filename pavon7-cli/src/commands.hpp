#pragma once

// The bodies of the subcommands. Each prints its own progress and result and returns
// success or the one failure of the run.

#include "cli_args.hpp"
#include "cli_error.hpp"

namespace pavon7::cli {

CliResult run_readers(const Global& global);
CliResult run_info(const Global& global);
CliResult run_program(const Global& global, ProgramArgs& args);
CliResult run_sync_time(const Global& global, const SyncTimeArgs& args);
CliResult run_display_timeout(const Global& global, const DisplayTimeoutArgs& args);
CliResult run_pin(const Global& global, PinArgs& args);
CliResult run_key(const Global& global, KeyArgs& args);
CliResult run_reset(const Global& global, const ResetArgs& args);
CliResult run_totp(const Global& global, TotpArgs& args);
CliResult run_legacy(const Global& global, LegacyArgs& args);

// Runs the chosen subcommand.
CliResult dispatch(Cli& cli);

}  // namespace pavon7::cli
