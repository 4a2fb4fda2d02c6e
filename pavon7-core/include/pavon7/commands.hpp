#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pavon7/bytes.hpp"
#include "pavon7/crypto.hpp"
#include "pavon7/error.hpp"
#include "pavon7/profile.hpp"
#include "pavon7/transport.hpp"

// The token's command set: labels, payload and command builders, GET INFO and factory reset.
// Builders check no ranges; callers validate every value first.

namespace pavon7 {

// Labels that open the text of a CommandFailed error.
inline constexpr std::string_view LABEL_REMOVE_PIN = "REMOVE PIN";
inline constexpr std::string_view LABEL_SET_CONFIG = "SET CONFIG";
inline constexpr std::string_view LABEL_GET_CHALLENGE = "GET CHALLENGE";
inline constexpr std::string_view LABEL_EXTERNAL_AUTHENTICATE = "EXTERNAL AUTHENTICATE";
inline constexpr std::string_view LABEL_FACTORY_RESET = "FACTORY RESET";
inline constexpr std::string_view LABEL_SET_CUSTOMER_KEY = "SET CUSTOMER KEY";
inline constexpr std::string_view LABEL_SET_DISPLAY_TIMEOUT = "SET DISPLAY TIMEOUT";
inline constexpr std::string_view LABEL_GET_INFO = "GET INFO";
inline constexpr std::string_view LABEL_ENABLE_PIN = "ENABLE PIN";
inline constexpr std::string_view LABEL_SET_PIN = "SET PIN";
inline constexpr std::string_view LABEL_SET_SEED = "SET SEED";
inline constexpr std::string_view LABEL_SET_TIME = "SET TIME";
inline constexpr std::string_view LABEL_SET_TITLE = "SET TITLE";

// Every serial of the supported model starts with these 8 characters.
inline constexpr std::string_view MODEL_SERIAL_PREFIX = "82665861";

struct InfoReply {
    std::string serial;
    std::uint32_t time = 0;  // UNIX seconds (UTC)

    bool operator==(const InfoReply&) const = default;
};

// 81 11 | 1F 01 code | 0F 04 time | 86 06 0A 01 algorithm+1 | tag 01 value  (19 bytes)
Bytes build_config_tlv(const ProfileConfig& config, std::uint8_t tag, std::uint8_t value);

// Time step first (0D: 30 or 60), then digits (0B).
std::array<ApduCommand, 2> build_set_config(const SessionKey& key, std::uint8_t profile,
                                            const ProfileConfig& config);
ApduCommand build_set_time(const SessionKey& key, std::uint32_t time);
ApduCommand build_display_timeout(const SessionKey& key, std::uint8_t code);
// 1 switches the lock PIN on, 0 off.
ApduCommand build_pin_switch(const SessionKey& key, std::uint8_t value);
ApduCommand build_set_pin(const SessionKey& key, std::string_view pin);
ApduCommand build_set_seed(const SessionKey& key, std::uint8_t profile, ByteView seed);
ApduCommand build_set_title(const SessionKey& key, std::uint8_t profile, std::string_view title);
// 00 + the first 16 bytes of SHA-1 of the new key, padded to 32 bytes and encrypted.
ApduCommand build_set_customer_key(const SessionKey& key, ByteView new_key);

// GET INFO: the serial and the token's clock. Works with or without authentication.
Result<InfoReply> get_info(Transport& transport);

// FACTORY RESET (no authentication); the user confirms it on the token.
Status send_factory_reset(Transport& transport);

// True when the serial's first 8 bytes are MODEL_SERIAL_PREFIX.
bool has_model_prefix(std::string_view serial);

}  // namespace pavon7
