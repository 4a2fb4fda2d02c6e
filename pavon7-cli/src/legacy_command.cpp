// legacy: the behaviour of the older configuration script on its own options.

#include <limits>

#include "commands.hpp"
#include "connection.hpp"
#include "output.hpp"
#include "pavon7/base32.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/clock.hpp"

namespace pavon7::cli {
namespace {

// The message for a run that would write a profile without --profile.
constexpr const char* INVALID_PROFILE = "Invalid profile number. Should be a digit from 0 to 9.";

// Maps the 1-4 index given by the user to the 0-3 code stored in the profile config: index 3 gives
// code 2, which DISPLAY_TIMEOUT_SECONDS lists as 60 seconds. 0 or 5 fails as an invalid parameter.
Result<std::uint8_t> parse_sleep_index(std::uint8_t index) {
    if (index < 1 || index > 4)
        return std::unexpected(invalid_parameter("sleep index must be 1-4"));
    return static_cast<std::uint8_t>(index - 1);
}

}  // namespace

// Key resolution, every argument check and every conversion come before connect_session, so a bad
// argument fails without contacting the token. After that the actions rank: factory reset, PIN
// removal and PIN setting each end the run after their own step; otherwise an optional key change
// comes before the profile writes.
CliResult run_legacy(const Global& global, LegacyArgs& args) {
    const bool json = global.json;
    auto key = resolve_customer_key(global, json);
    if (!key) return std::unexpected(std::move(key.error()));

    if (args.seed && args.seedbase32) {
        return std::unexpected(
            usage_error("Seed both in hex and base32 supplied, please provide only one format"));
    }
    std::optional<Bytes> seed;
    if (args.seed || args.seedbase32) {
        auto decoded = args.seed ? seed_from_hex(*args.seed) : decode_base32(*args.seedbase32);
        if (!decoded) return std::unexpected(to_cli_error(std::move(decoded.error())));
        seed = std::move(*decoded);
    }
    // The destructor runs on every return from here on, error returns included, so the decoded
    // seed is wiped however the function leaves.
    struct SeedWipe {
        std::optional<Bytes>& seed;
        ~SeedWipe() {
            if (seed) wipe(*seed);
        }
    } seed_wipe{seed};

    // The time argument is wider than 32 bits; larger values are refused here, before the cast
    // below.
    if (args.time && *args.time > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(usage_error("Invalid UNIX timestamp."));
    }
    // All four configuration options or none: --time and --step alone count 2 and are refused.
    const int config_count =
        (args.time ? 1 : 0) + (args.step ? 1 : 0) + (args.algo ? 1 : 0) + (args.sleep ? 1 : 0);
    if (config_count != 0 && config_count != 4) {
        return std::unexpected(
            usage_error("To set a configuration, all configuration arguments must be provided "
                        "(--time --step --algo --sleep)."));
    }
    if (args.title) {
        if (auto title = check_title(*args.title); !title)
            return std::unexpected(to_cli_error(std::move(title.error())));
    }
    if (args.pin) {
        if (auto pin = check_pin(*args.pin); !pin)
            return std::unexpected(to_cli_error(std::move(pin.error())));
    }
    std::optional<CustomerKey> new_key;
    if (args.setkey || args.setkeyascii) {
        auto converted = args.setkey ? customer_key_from_hex(*args.setkey)
                                     : customer_key_from_text(*args.setkeyascii);
        if (!converted) return std::unexpected(to_cli_error(std::move(converted.error())));
        new_key.emplace(std::move(*converted));
    }

    std::optional<ProfileConfig> settings;
    // The all-or-none check above makes --sleep, --step and --algo present whenever --time is, so
    // they can be dereferenced here.
    if (args.time) {
        ProfileConfig config;
        config.time = *args.time == 0 ? unix_now() : static_cast<std::uint32_t>(*args.time);
        auto code = parse_sleep_index(*args.sleep);
        if (!code) return std::unexpected(to_cli_error(std::move(code.error())));
        config.display_timeout = *code;
        // A missing or zero digit count means 6; any value other than 4, 6, 8 or 10 is refused.
        const std::uint8_t digits = args.otpdigits.value_or(0) == 0 ? 6 : *args.otpdigits;
        if (digits != 4 && digits != 6 && digits != 8 && digits != 10) {
            return std::unexpected(to_cli_error(invalid_parameter("digits must be 4, 6, 8 or 10")));
        }
        config.digits = digits;
        // --algo 2 selects SHA-256 and any other value SHA-1; --step 2 turns on 60-second steps
        // and any other value leaves them off.
        config.algorithm = *args.algo == 2 ? Algorithm::Sha256 : Algorithm::Sha1;
        config.step60 = *args.step == 2;
        settings = config;
    }

    // A run that would write a profile without knowing which one fails now, before a key
    // change or anything else has been sent to the token.
    const bool writes_profile =
        !args.factoryreset && !args.removepin && !args.pin && (settings || seed || args.title);
    // Factory reset, PIN removal and PIN setting return before the profile writes, so they never
    // need --profile.
    if (writes_profile && !args.profile) return std::unexpected(usage_error(INVALID_PROFILE));

    auto session = connect_session(global, json);
    if (!session) return std::unexpected(std::move(session.error()));
    // The token is probed before any command is sent to it.
    auto info = probe_token(session->transport(), json);
    if (!info) return std::unexpected(std::move(info.error()));

    auto check = [](Status status) -> CliResult {
        if (!status) return std::unexpected(to_cli_error(std::move(status.error())));
        return {};
    };
    // Factory reset is sent without the customer-key login and needs a key press on the device to
    // take effect.
    if (args.factoryreset) {
        say(json, "[*] Factory reset.");
        if (auto r = check(send_factory_reset(session->transport())); !r) return r;
        say(json,
            "[!] Press '0' on the device to confirm the operation. Warning: this will clear all "
            "profiles, "
            "seeds and the PIN code. The config password will be set to default");
        return {};
    }
    // Every action after the reset starts with the customer-key login.
    if (auto r = check(authenticate(*session, key->bytes())); !r) return r;
    if (args.removepin) {
        say(json, "[i] Removing PIN protection");
        if (auto r = check(session->remove_pin()); !r) return r;
        say(json, "[!] Confirm the operation by pressing 0 key on the device.");
        return {};
    }
    if (args.pin) {
        say(json, "[*] Setting the lock PIN.");
        if (auto r = check(session->set_pin(*args.pin)); !r) return r;
        say(json, "[!] Confirm the operation by pressing 0 key on the device.");
        return {};
    }
    // A key change does not end the run: profile writes in the same run follow it on the session
    // that is already logged in.
    if (new_key) {
        say(json, "[i] Setting a new customer key.");
        if (auto r = check(session->set_customer_key(new_key->bytes())); !r) return r;
        say(json, "[+] New customer key request was successfully set to the device.");
    }
    if (writes_profile) {
        const std::uint8_t profile = *args.profile;
        // Writes go in the order config, title, seed; a failure stops the ones after it and leaves
        // the earlier ones applied.
        if (settings) {
            say(json, seed ? "[*] Setting the new configuration."
                           : "[*] Setting the new configuration without a seed. (This will make "
                             "the current seed invalid.)");
            // --time 0 means now: read after the wait for the token, not before it.
            if (*args.time == 0) settings->time = unix_now();
            if (auto r = check(session->set_config(profile, *settings)); !r) return r;
        }
        if (args.title) {
            say(json, "[*] Setting the title for the profile selected.");
            if (auto r = check(session->set_title(profile, *args.title)); !r) return r;
        }
        if (seed) {
            say(json, "[*] Setting the new seed.");
            if (auto r = check(session->set_seed(profile, *seed)); !r) return r;
            say(json, "[+] Seed was set successfully");
        }
        say(json, "[*] Done.");
    }
    return {};
}

}  // namespace pavon7::cli
