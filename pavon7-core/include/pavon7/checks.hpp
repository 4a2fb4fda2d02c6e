#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"
#include "pavon7/profile.hpp"

// The checks every user input passes before it reaches the token. Both programs use these
// unchanged, so they accept and refuse the same values with the same words. Failure texts name
// the field, never the value of a customer key or PIN.
namespace pavon7 {

inline constexpr std::size_t MAX_SEED_LENGTH = 63;
inline constexpr std::size_t MAX_TITLE_LENGTH = 12;
inline constexpr std::size_t MAX_PIN_LENGTH = 8;

// Customer key: any non-empty byte string.
Result<Bytes> check_customer_key(Bytes key);
// The UTF-8 bytes of the text, untrimmed and unrestricted.
Result<Bytes> customer_key_from_text(std::string_view text);
Result<Bytes> customer_key_from_hex(std::string_view text);

// 1 to 8 ASCII digits.
Result<std::string> check_pin(std::string_view pin);

// 1 to 63 bytes.
Result<Bytes> check_seed_length(Bytes seed);
// A hex seed keeps its exact length.
Result<Bytes> seed_from_hex(std::string_view text);

// 1 to 12 ASCII letters and digits.
Result<std::string> check_title(std::string_view title);
// The first 12 ASCII letters and digits of the text; none when it holds none.
std::optional<std::string> suggest_title(std::string_view text);

// 15, 30, 60, 120 seconds -> display-timeout code 0..3.
Result<std::uint8_t> parse_display_timeout(std::uint32_t seconds);
Result<TimeStep> parse_time_step(std::uint64_t seconds);
// "SHA1"/"1" or "SHA256"/"2", in any ASCII case, with '-' anywhere and white space around.
Result<Algorithm> parse_algorithm(std::string_view text);

}  // namespace pavon7
