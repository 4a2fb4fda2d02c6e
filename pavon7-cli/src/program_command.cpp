// program (alias set): a profile's settings, title and seed, on one authenticated session.

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstring>

#include "commands.hpp"
#include "connection.hpp"
#include "display_timeout.hpp"
#include "otpauth_writer.hpp"
#include "output.hpp"
#include "pavon7/base32.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/clock.hpp"
#include "pavon7/totp.hpp"
#include "seed_resolution.hpp"
#include "time_text.hpp"

namespace pavon7::cli {
namespace {

// The account name for the generated URI: the --account value when given, else the title, else
// "profile" and the number, so profile 3 with neither gives "profile3".
std::string default_account(std::optional<std::string> account,
                            const std::optional<std::string>& title, std::uint8_t profile) {
    if (account) return std::move(*account);
    if (title) return *title;
    return fmt::format("profile{}", profile);
}

}  // namespace

// Everything that can be checked without the token (seed source, title, option conflicts) is
// checked before the key is resolved and a reader is touched, so a usage mistake never opens a
// session. On the token, settings are written first, then the title, then the seed.
CliResult run_program(const Global& global, ProgramArgs& args) {
    const bool json = global.json;
    auto resolved = resolve_seed(args.seed, args.config);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::optional<std::string> title = resolved->title;
    // A --title from the command line replaces the title suggested by a URI or QR account.
    if (args.title) {
        auto checked = check_title(*args.title);
        if (!checked) return std::unexpected(to_cli_error(std::move(checked.error())));
        title = std::move(*checked);
    }
    const bool settings_given = args.config.any_given();
    if (args.keep_config && settings_given) {
        return std::unexpected(
            usage_error("--keep-config cannot be combined with settings options"));
    }
    const bool has_seed = resolved->seed.has_value();
    // With a seed, settings are written unless --keep-config is given, and defaults fill any
    // setting not given. Without a seed, settings are written only when some settings option was
    // given. So a seed with --keep-config writes the seed (and any title) and leaves the token's
    // settings as they are.
    const bool write_settings = has_seed ? !args.keep_config : settings_given;
    // No seed, no settings and no title leaves nothing to send, so the run stops before
    // connecting.
    if (!has_seed && !write_settings && !title) {
        return std::unexpected(
            usage_error("nothing to write: give a seed "
                        "(--seed/--seed-base32/--uri/--qr/--random-seed), settings "
                        "and/or --title"));
    }

    auto key = resolve_customer_key(global, json);
    if (!key) return std::unexpected(std::move(key.error()));
    auto session = connect_session(global, json);
    if (!session) return std::unexpected(std::move(session.error()));
    auto info = probe_token(session->transport(), json);
    if (!info) return std::unexpected(std::move(info.error()));
    // Every write below needs this authenticated session. A failed authentication ends the run
    // before anything on the token changes.
    if (auto status = authenticate(*session, key->bytes()); !status) {
        return std::unexpected(to_cli_error(std::move(status.error())));
    }
    say(json, "[*] Authenticated");

    ProfileConfig config = resolved->config;
    // A --time of 0 counts as not given: the clock is then set from this computer's time.
    const bool time_given = args.config.time && *args.config.time != 0;
    const std::uint8_t profile = args.profile;
    // When the token's clock starts: its own time runs on from the loaded one.
    std::chrono::steady_clock::time_point clock_loaded{};
    if (write_settings) {
        // Read "now" after the wait for the token, or the token is set behind by the wait.
        if (!time_given) config.time = unix_now();
        if (!has_seed)
            say(json,
                "[!] Writing settings without a seed: the profile's current seed becomes invalid");
        say_string(
            json,
            fmt::format(
                "[*] Profile {}: clock {} UTC, {}, {} digits, {}s step, display off after {}s",
                profile, format_utc(config.time),
                config.algorithm == Algorithm::Sha256 ? "SHA256" : "SHA1", config.digits,
                config.step60 ? 60 : 30, DISPLAY_TIMEOUT_SECONDS.at(config.display_timeout)));
        if (auto status = session->set_config(profile, config); !status) {
            return std::unexpected(to_cli_error(std::move(status.error())));
        }
        // Marked right after the settings are sent: the expected code below adds the seconds since
        // then to the loaded --time.
        clock_loaded = std::chrono::steady_clock::now();
    }
    if (title) {
        say_string(json, fmt::format("[*] Profile {}: title '{}'", profile, *title));
        if (auto status = session->set_title(profile, *title); !status) {
            return std::unexpected(to_cli_error(std::move(status.error())));
        }
    }

    // Keys come out sorted. The title is null when none was written.
    Json document{{"profile", profile},
                  {"config_written", write_settings},
                  {"title", title ? Json(*title) : Json(nullptr)}};
    // Without a seed there is no code to predict.
    if (!has_seed) {
        say(json, "[+] Done.");
        print_json(json, std::move(document));
        return {};
    }

    const Bytes& seed = *resolved->seed;
    say_string(json, fmt::format("[*] Profile {}: writing seed ({} bytes)", profile, seed.size()));
    if (auto status = session->set_seed(profile, seed); !status) {
        return std::unexpected(to_cli_error(std::move(status.error())));
    }
    // A code is predicted only from settings this run wrote. With --keep-config the token keeps
    // settings this run never read, so no code is shown.
    if (write_settings) {
        // With --time the token runs from the loaded time, not from this computer's clock.
        std::uint64_t now = unix_now();
        if (time_given) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - clock_loaded);
            // Example: --time 1000000 was loaded and writing the seed took 3 seconds, so the code
            // is computed for 1000003.
            now = std::uint64_t{config.time} + static_cast<std::uint64_t>(elapsed.count());
        }
        const std::string code = totp_code(seed, config.algorithm == Algorithm::Sha256,
                                           config.step60, config.digits, now);
        say_string(json, fmt::format("[+] Done. The token should now display {} for profile {}",
                                     code, profile));
        document["expected_code"] = code;
    } else {
        say(json, "[+] Done.");
    }

    // A random seed exists nowhere else, so it is shown once: as text on standard output in text
    // mode, or in the document in JSON mode.
    if (resolved->random) {
        const std::string account = default_account(std::move(args.account), title, profile);
        std::string uri = build_otpauth_uri(seed, args.issuer, account, config.algorithm,
                                            config.digits, config.step60);
        std::string base32 = encode_base32(seed);
        std::string hex = to_hex(seed);
        if (!json) {
            write_stdout(
                "\n    Generated seed \u2014 register it with your server, then keep it secret:\n"
                "    Base32: " +
                base32 + "\n    Hex:    " + hex + "\n    URI:    " + uri + "\n");
        }
        document["seed_base32"] = base32;
        document["seed_hex"] = hex;
        document["otpauth_uri"] = uri;
        // The document keeps its own copies, so these local strings can be overwritten now.
        wipe(uri);
        wipe(base32);
        wipe(hex);
        print_json(json, std::move(document));
        // Checked after the document is printed, so a failed write of either the text block or the
        // JSON makes the run a failure.
        if (const int error = stdout_write_error(); error != 0) {
            // The token now holds a seed its owner never saw: that is no success.
            return std::unexpected(CliError{
                fmt::format(
                    "the generated seed is on the token but could not be shown: can't write to "
                    "standard output: {}",
                    std::strerror(error)),
                1});
        }
        return {};
    }
    // On this path the document holds no seed: a seed given as hex, Base32, URI or QR is not
    // echoed back.
    print_json(json, std::move(document));
    return {};
}

}  // namespace pavon7::cli
