#pragma once

// The blocking jobs of the token commands: each opens its own token session, runs its steps,
// stops at the first failure and drops the session (releasing the card) on every path.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "layer_context.hpp"
#include "pavon7/error.hpp"
#include "pavon7/profile.hpp"
#include "pavon7_gui/requests.hpp"
#include "pavon7_gui/results.hpp"
#include "secret.hpp"

namespace pavon7_gui {

// What every token job is handed.
struct TokenJob {
    Conn conn;
    AppHandle app;
    bool trace = false;
    bool allow_other = false;
    std::function<std::uint32_t()> clock;
};

// A profile's settings once checked. `time` is none when the page gave none: the job then
// reads the clock right before it writes them, so a wait for the token doesn't set it behind.
struct ProfileSettings {
    std::optional<std::uint32_t> time;
    std::uint8_t digits = 6;
    std::uint8_t display_timeout = 0;
    pavon7::Algorithm algorithm = pavon7::Algorithm::Sha1;
    bool step60 = false;
};

struct ProfileWrite {
    std::uint8_t profile = 0;
    std::optional<SecretBytes> seed;
    std::optional<std::string> title;
    std::optional<ProfileSettings> settings;
};

// Seconds to wait for a token when the page gives none, and the most a call may ask (the page
// asks 10 at most).
inline constexpr std::uint64_t DEFAULT_WAIT_SECS = 10;
inline constexpr std::uint64_t MAX_WAIT_SECS = 60;

pavon7::Result<TokenInfo> read_token_job(TokenJob job);
pavon7::Status factory_reset_job(TokenJob job);
pavon7::Status verify_key_job(TokenJob job, SecretBytes key);
pavon7::Status remove_pin_job(TokenJob job, SecretBytes key);
pavon7::Status set_pin_job(TokenJob job, SecretBytes key, SecretBytes pin);
pavon7::Result<std::string> change_key_job(TokenJob job, SecretBytes key, SecretBytes new_key);
pavon7::Result<TokenInfo> sync_time_job(TokenJob job, SecretBytes key);
pavon7::Status set_display_timeout_job(TokenJob job, SecretBytes key, std::uint8_t code);
pavon7::Result<ProgramResult> program_profile_job(TokenJob job, SecretBytes key,
                                                  ProfileWrite write);

}  // namespace pavon7_gui
