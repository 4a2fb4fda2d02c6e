/*
 * Computes a TOTP code for a seed taken from the command's arguments and prints it, as JSON or as
 * a text line, with the seconds it stays valid. A random seed is refused, and so is a run where
 * resolving the arguments yields no seed.
 */
#include <fmt/format.h>

#include "commands.hpp"
#include "output.hpp"
#include "pavon7/clock.hpp"
#include "pavon7/totp.hpp"
#include "seed_resolution.hpp"

namespace pavon7::cli {

CliResult run_totp(const Global& global, TotpArgs& args) {
    if (args.seed.random_seed)
        return std::unexpected(usage_error("--random-seed makes no sense here"));
    auto resolved = resolve_seed(args.seed, args.config);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (!resolved->seed) {
        return std::unexpected(usage_error("give a seed (--seed, --seed-base32, --uri or --qr)"));
    }
    const ProfileConfig& config = resolved->config;
    // A given time of 0 counts as unset, so the system clock is used instead.
    const std::uint64_t time =
        args.config.time && *args.config.time != 0 ? *args.config.time : unix_now();
    const std::string code = totp_code(*resolved->seed, config.algorithm == Algorithm::Sha256,
                                       config.step60, config.digits, time);
    const std::uint64_t step = config.step60 ? 60 : 30;
    // Seconds until the next step boundary: at time 100 with a 30 s step, 100 % 30 = 10, so the
    // code is valid for 20 s.
    const std::uint64_t valid_for = step - time % step;
    if (global.json) {
        print_json(true, Json{{"code", code}, {"valid_for_seconds", valid_for}});
    } else {
        write_stdout_line(fmt::format("{}  (valid for {}s)", code, valid_for));
    }
    return {};
}

}  // namespace pavon7::cli
