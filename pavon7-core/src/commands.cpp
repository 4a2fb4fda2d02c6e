/*
 * Builds the token's command APDUs. Configuration changes are TLV payloads under one configure
 * instruction. PIN, title, seed and customer-key updates encrypt their secret under the session
 * key with SM4-ECB after block padding. Each of these secured commands passes through
 * wrap_secure_command, which appends a MAC. GET INFO and FACTORY RESET are sent plain through
 * send_command, which demands 9000, and GET INFO's reply is parsed into a serial and a clock time.
 */
#include "pavon7/commands.hpp"

#include <fmt/format.h>

#include <utility>

namespace pavon7 {
namespace {

// Configuration TLV tags.
constexpr std::uint8_t kConfigTemplate = 0x81;
constexpr std::uint8_t kDisplayTimeout = 0x1F;
constexpr std::uint8_t kClockTime = 0x0F;
constexpr std::uint8_t kLockPin = 0x2C;
constexpr std::uint8_t kProfileTemplate = 0x86;
constexpr std::uint8_t kAlgorithm = 0x0A;
constexpr std::uint8_t kTimeStep = 0x0D;
constexpr std::uint8_t kDigits = 0x0B;

constexpr std::uint8_t kInsConfigure = 0xD4;
constexpr std::uint8_t kInsSetPin = 0xE0;
constexpr std::uint8_t kInsSetSeed = 0xC5;
constexpr std::uint8_t kInsSetTitle = 0xD5;
constexpr std::uint8_t kInsSetCustomerKey = 0xD7;

// Big-endian: 0x12345678 appends 12 34 56 78.
void append_be32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Every configuration uses instruction D4 with P1 set to 1. P2 is the profile for per-profile
// settings and 0 for token-wide ones.
ApduCommand configure(const SessionKey& key, std::uint8_t p2, Bytes payload) {
    return wrap_secure_command(key, kInsConfigure, 0x01, p2, std::move(payload));
}

// Encrypts and wipes the padded plain form.
Bytes encrypt_padded(const SessionKey& key, Bytes padded) {
    Bytes encrypted = sm4_ecb_encrypt(key, padded);
    // The padded copy holds the secret in clear, so it is wiped once it is encrypted.
    wipe(padded);
    return encrypted;
}

Bytes encrypt_secret(const SessionKey& key, ByteView plain) {
    return encrypt_padded(key, pad_block(plain));
}

ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TokenError malformed_info(std::string_view reason, ByteView reply) {
    return error::MalformedResponse{fmt::format("GET INFO: {} ({})", reason, to_hex(reply))};
}

}  // namespace

// The layout is 81 11 { 1F 01 timeout, 0F 04 time, 86 06 { 0A 01 algorithm, tag 01 value } }. Here
// 0x11 = 17 = 3 + 6 + 8 bytes of content. The algorithm is sent as its enum value plus one.
Bytes build_config_tlv(const ProfileConfig& config, std::uint8_t tag, std::uint8_t value) {
    Bytes tlv{kConfigTemplate, 0x11, kDisplayTimeout, 0x01, config.display_timeout,
              kClockTime,      0x04};
    append_be32(tlv, config.time);
    const auto algorithm =
        static_cast<std::uint8_t>(static_cast<std::uint8_t>(config.algorithm) + 1);
    tlv.insert(tlv.end(), {kProfileTemplate, 0x06, kAlgorithm, 0x01, algorithm, tag, 0x01, value});
    return tlv;
}

std::array<ApduCommand, 2> build_set_config(const SessionKey& key, std::uint8_t profile,
                                            const ProfileConfig& config) {
    // The profile template carries one setting besides the algorithm. So step and digits take two
    // commands, and each one repeats the timeout, time and algorithm.
    const std::uint8_t step = config.step60 ? 60 : 30;
    return {configure(key, profile, build_config_tlv(config, kTimeStep, step)),
            configure(key, profile, build_config_tlv(config, kDigits, config.digits))};
}

ApduCommand build_set_time(const SessionKey& key, std::uint32_t time) {
    // The length 0x06 covers the 0F 04 header plus the four time bytes.
    Bytes payload{kConfigTemplate, 0x06, kClockTime, 0x04};
    append_be32(payload, time);
    return configure(key, 0x00, std::move(payload));
}

ApduCommand build_display_timeout(const SessionKey& key, std::uint8_t code) {
    return configure(key, 0x00, {kConfigTemplate, 0x03, kDisplayTimeout, 0x01, code});
}

ApduCommand build_pin_switch(const SessionKey& key, std::uint8_t value) {
    return configure(key, 0x00, {kConfigTemplate, 0x03, kLockPin, 0x01, value});
}

ApduCommand build_set_pin(const SessionKey& key, std::string_view pin) {
    return wrap_secure_command(key, kInsSetPin, 0x00, 0x00, encrypt_secret(key, as_bytes(pin)));
}

// pad_seed differs from pad_block only for a seed whose end already looks like padding. Such a
// seed gets 00 80 and zeros up to one more block.
ApduCommand build_set_seed(const SessionKey& key, std::uint8_t profile, ByteView seed) {
    return wrap_secure_command(key, kInsSetSeed, 0x01, profile,
                               encrypt_padded(key, pad_seed(seed)));
}

ApduCommand build_set_title(const SessionKey& key, std::uint8_t profile, std::string_view title) {
    return wrap_secure_command(key, kInsSetTitle, 0x00, profile,
                               encrypt_secret(key, as_bytes(title)));
}

ApduCommand build_set_customer_key(const SessionKey& key, ByteView new_key) {
    // The token receives the new key's 16-byte digest, not the key itself, behind a leading zero
    // byte. That makes 17 bytes, which pad to 32 before encryption.
    Bytes digest = customer_key_digest(new_key);
    Bytes plain;
    plain.reserve(1 + digest.size());
    plain.push_back(0x00);
    plain.insert(plain.end(), digest.begin(), digest.end());
    wipe(digest);
    ApduCommand command =
        wrap_secure_command(key, kInsSetCustomerKey, 0x00, 0x00, encrypt_secret(key, plain));
    // plain held the digest in clear; the command carries only its ciphertext.
    wipe(plain);
    return command;
}

Result<InfoReply> get_info(Transport& transport) {
    const ApduCommand command{.data = {0x02, 0x11}, .header = {0x80, 0x41, 0x00, 0x00}};
    auto reply = send_command(transport, LABEL_GET_INFO, command);
    if (!reply) return std::unexpected(std::move(reply.error()));
    const Bytes& r = *reply;

    // The reply is read as follows. Byte 3 is the serial length n, bytes 4 to n+3 are the serial,
    // and bytes n+6 to n+9 are a big-endian time. Bytes 0 to 2, n+4 and n+5 are not read.
    if (r.size() <= 3) return std::unexpected(malformed_info("response too short", r));
    const std::size_t length = r[3];
    if (r.size() < length + 4) return std::unexpected(malformed_info("truncated serial", r));

    // Lossy decoding keeps any serial printable, and trailing NUL fill is then cut off.
    std::string serial = utf8_lossy(ByteView(r).subspan(4, length));
    while (!serial.empty() && serial.back() == '\0') serial.pop_back();

    // For example, a serial length of 8 needs 18 bytes in all.
    if (r.size() < length + 10) return std::unexpected(malformed_info("truncated time", r));
    std::uint32_t time = 0;
    for (std::size_t i = length + 6; i < length + 10; ++i) time = (time << 8) | r[i];

    return InfoReply{std::move(serial), time};
}

Status send_factory_reset(Transport& transport) {
    // Sent plain, with no session key and no MAC.
    const ApduCommand command{.data = {}, .header = {0x80, 0x56, 0x00, 0x00}};
    auto reply = send_command(transport, LABEL_FACTORY_RESET, command);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
}

// A plain byte-wise prefix test on the decoded serial, so case matters.
bool has_model_prefix(std::string_view serial) {
    return serial.starts_with(MODEL_SERIAL_PREFIX);
}

}  // namespace pavon7
