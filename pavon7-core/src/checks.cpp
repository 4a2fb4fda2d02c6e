/*
 * Checks and normalizes values given by the user before they reach the token: customer keys, PINs,
 * seeds, titles, display timeouts, time steps and algorithm names. Each check returns either the
 * accepted value or an invalid-parameter error whose text names the rule that was broken. Hex
 * inputs go through parse_hex first and then the same checks as raw bytes. A seed that is too long
 * is wiped before it is rejected.
 */
#include "pavon7/checks.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pavon7/hex.hpp"
#include "pavon7/white_space.hpp"

namespace pavon7 {
namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
// These checks are locale-free and byte-wise, so the bytes of a UTF-8 letter such as 'é' are never
// alphanumeric.
bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// Any non-empty byte string is accepted, with no upper bound here.
Result<Bytes> check_customer_key(Bytes key) {
    if (key.empty()) return std::unexpected(invalid_parameter("customer key must not be empty"));
    return key;
}

// The text's bytes are used as the key just as they stand, with no trimming or re-encoding.
Result<Bytes> customer_key_from_text(std::string_view text) {
    return check_customer_key(Bytes(text.begin(), text.end()));
}

Result<Bytes> customer_key_from_hex(std::string_view text) {
    auto key = parse_hex(text, "customer key");
    if (!key) return key;
    return check_customer_key(std::move(*key));
}

Result<std::string> check_pin(std::string_view pin) {
    // Length first, in bytes: nine letters report the length.
    if (pin.empty() || pin.size() > MAX_PIN_LENGTH) {
        return std::unexpected(invalid_parameter("PIN must be 1 to 8 digits"));
    }
    // Only the bytes '0' to '9' pass, so a sign, a space or a full-width digit fails.
    if (!std::ranges::all_of(pin, is_ascii_digit)) {
        return std::unexpected(invalid_parameter("PIN may contain digits only"));
    }
    return std::string(pin);
}

Result<Bytes> check_seed_length(Bytes seed) {
    if (seed.empty()) return std::unexpected(invalid_parameter("seed must not be empty"));
    // The length is taken before wipe clears the vector, so the message can still report it.
    if (seed.size() > MAX_SEED_LENGTH) {
        const std::size_t n = seed.size();
        wipe(seed);
        return std::unexpected(
            invalid_parameter(fmt::format("seed is too long ({} bytes, max 63)", n)));
    }
    return seed;
}

Result<Bytes> seed_from_hex(std::string_view text) {
    auto seed = parse_hex(text, "seed");
    if (!seed) return seed;
    return check_seed_length(std::move(*seed));
}

Result<std::string> check_title(std::string_view title) {
    if (title.empty()) return std::unexpected(invalid_parameter("title must not be empty"));
    // Bytes, not characters, are counted, and before the characters are judged.
    if (title.size() > MAX_TITLE_LENGTH) {
        return std::unexpected(invalid_parameter("title is too long (max 12 characters)"));
    }
    if (!std::ranges::all_of(title, is_ascii_alnum)) {
        return std::unexpected(
            invalid_parameter("title may only contain English letters and digits"));
    }
    return std::string(title);
}

// Keeps ASCII letters and digits in order, drops everything else and stops at MAX_TITLE_LENGTH.
// "My Bank #1!" suggests "MyBank1". It returns nullopt only when nothing is kept.
std::optional<std::string> suggest_title(std::string_view text) {
    std::string collected;
    for (char c : text) {
        if (!is_ascii_alnum(c)) continue;
        collected.push_back(c);
        if (collected.size() == MAX_TITLE_LENGTH) break;
    }
    auto checked = check_title(collected);
    if (!checked) return std::nullopt;
    return std::move(*checked);
}

// Maps seconds to the token's codes 0 to 3. Any other value, such as 45 or 0, fails.
Result<std::uint8_t> parse_display_timeout(std::uint32_t seconds) {
    switch (seconds) {
        case 15:
            return std::uint8_t{0};
        case 30:
            return std::uint8_t{1};
        case 60:
            return std::uint8_t{2};
        case 120:
            return std::uint8_t{3};
        default:
            return std::unexpected(
                invalid_parameter("display timeout must be 15, 30, 60 or 120 seconds"));
    }
}

Result<TimeStep> parse_time_step(std::uint64_t seconds) {
    if (seconds == 30) return TimeStep::Seconds30;
    if (seconds == 60) return TimeStep::Seconds60;
    return std::unexpected(invalid_parameter("time step must be 30 or 60 seconds"));
}

// After trimming, hyphens are dropped and a to z are upper-cased. So " sha-256 ", "Sha256" and "2"
// all give Sha256, while inner spaces stay and make the name fail.
Result<Algorithm> parse_algorithm(std::string_view text) {
    std::string name;
    for (char c : trim_white_space(text)) {
        if (c == '-') continue;
        name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    if (name == "SHA1" || name == "1") return Algorithm::Sha1;
    if (name == "SHA256" || name == "2") return Algorithm::Sha256;
    return std::unexpected(invalid_parameter("algorithm must be SHA1 or SHA256"));
}

}  // namespace pavon7
