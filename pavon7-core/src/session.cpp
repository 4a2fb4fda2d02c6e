/*
 * Runs the token's key handshake and the configuration commands that depend on it. authenticate
 * derives a session key from the customer key and fetches a challenge. It then sends the challenge
 * back padded and SM4-encrypted, and stores the key in the session only when the token answers
 * success. Until a key is stored, each TokenSession setter refuses with NotAuthenticated. Once it
 * is, each setter builds its command or commands with that key and sends them over the session's
 * transport, stopping at the first one that fails.
 */
#include "pavon7/session.hpp"

#include <fmt/format.h>

#include <utility>

#include "pavon7/commands.hpp"

namespace pavon7 {
namespace {

// This status means the key is blocked. It is checked before the generic success and wrong-key
// tests.
constexpr std::uint16_t kSwKeyBlocked = 0x6983;
constexpr std::uint8_t kSw1WrongKey = 0x63;
// The largest whole number of cipher blocks a short command carries.
constexpr std::size_t kMaxCryptogram = 240;

// Sends a command whose reply data nothing here needs: the data is dropped and only a failure is
// passed on.
Status send(Transport& transport, std::string_view label, const ApduCommand& command) {
    auto reply = send_command(transport, label, command);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
}

TokenError not_authenticated() {
    return error::NotAuthenticated{};
}

}  // namespace

TokenSession::TokenSession(std::unique_ptr<Transport> transport)
    : transport_(std::move(transport)) {}

Status authenticate(TokenSession& session, ByteView customer_key) {
    SessionKey key = SessionKey::from_customer_key(customer_key);
    Transport& transport = session.transport();

    // With one data byte, this goes out on the wire as 80 4B 08 00 01 00.
    const ApduCommand get_challenge{.data = {0x00}, .header = {0x80, 0x4B, 0x08, 0x00}};
    auto challenge = send_command(transport, LABEL_GET_CHALLENGE, get_challenge);
    if (!challenge) return std::unexpected(std::move(challenge.error()));

    const std::size_t challenge_length = challenge->size();
    Bytes block = std::move(*challenge);
    // Eight zero bytes follow the challenge, so an 8-byte challenge gives 16 bytes, which is one
    // SM4 block.
    block.resize(challenge_length + 8, 0x00);
    // The cryptogram must also fit one short command: a card answering a longer aligned
    // challenge would otherwise end the program on the data-length invariant.
    if (block.size() % SM4_BLOCK_SIZE != 0 || block.size() > kMaxCryptogram) {
        return std::unexpected(TokenError(error::MalformedResponse{
            fmt::format("unexpected challenge length {} (expected 8 bytes)", challenge_length)}));
    }

    const ApduCommand external_authenticate{.data = sm4_ecb_encrypt(key, block),
                                            .header = {0x80, 0xCE, 0x00, 0x00}};
    auto response = transmit_short_apdu(transport, external_authenticate);
    if (!response) return std::unexpected(std::move(response.error()));

    const StatusWord sw = response->sw;
    if (sw.value == kSwKeyBlocked) return std::unexpected(TokenError(error::KeyBlocked{}));
    // The key is stored only on success, so a failed attempt leaves in place whatever key the
    // session already had.
    if (sw.is_success()) {
        session.session_key_ = std::move(key);
        return {};
    }
    if (sw.sw1() == kSw1WrongKey) {
        const std::uint8_t sw2 = sw.sw2();
        // When the high nibble of SW2 is C, the low nibble counts the tries left: 63C2 gives 2.
        // Any other SW2 is passed through as it stands.
        const auto left = (sw2 & 0xF0) == 0xC0 ? static_cast<std::uint8_t>(sw2 & 0x0F) : sw2;
        return std::unexpected(TokenError(error::WrongKey{left}));
    }
    // Any other status is reported as a failure of external authenticate, together with its status
    // word.
    return std::unexpected(TokenError(error::CommandFailed{LABEL_EXTERNAL_AUTHENTICATE, sw}));
}

Status TokenSession::set_config(std::uint8_t profile, const ProfileConfig& config) {
    if (!session_key_) return std::unexpected(not_authenticated());
    const auto commands = build_set_config(*session_key_, profile, config);
    // Commands go out in the built order. A failing one ends the loop, and the commands already
    // sent stay applied on the token.
    for (const ApduCommand& command : commands) {
        if (auto sent = send(*transport_, LABEL_SET_CONFIG, command); !sent) return sent;
    }
    return {};
}

Status TokenSession::set_time(std::uint32_t time) {
    if (!session_key_) return std::unexpected(not_authenticated());
    return send(*transport_, LABEL_SET_TIME, build_set_time(*session_key_, time));
}

Status TokenSession::set_display_timeout(std::uint8_t code) {
    if (!session_key_) return std::unexpected(not_authenticated());
    return send(*transport_, LABEL_SET_DISPLAY_TIMEOUT, build_display_timeout(*session_key_, code));
}

Status TokenSession::set_pin(std::string_view pin) {
    if (!session_key_) return std::unexpected(not_authenticated());
    // Setting a PIN first switches PIN checking on. If that step fails, the PIN itself is never
    // sent. If the second command fails, checking is left switched on.
    if (auto enabled = send(*transport_, LABEL_ENABLE_PIN, build_pin_switch(*session_key_, 1));
        !enabled) {
        return enabled;
    }
    return send(*transport_, LABEL_SET_PIN, build_set_pin(*session_key_, pin));
}

Status TokenSession::remove_pin() {
    if (!session_key_) return std::unexpected(not_authenticated());
    // Removing the PIN only switches PIN checking off, using the same builder with argument 0.
    return send(*transport_, LABEL_REMOVE_PIN, build_pin_switch(*session_key_, 0));
}

Status TokenSession::set_seed(std::uint8_t profile, ByteView seed) {
    if (!session_key_) return std::unexpected(not_authenticated());
    return send(*transport_, LABEL_SET_SEED, build_set_seed(*session_key_, profile, seed));
}

Status TokenSession::set_title(std::uint8_t profile, std::string_view title) {
    if (!session_key_) return std::unexpected(not_authenticated());
    return send(*transport_, LABEL_SET_TITLE, build_set_title(*session_key_, profile, title));
}

Status TokenSession::set_customer_key(ByteView new_key) {
    if (!session_key_) return std::unexpected(not_authenticated());
    return send(*transport_, LABEL_SET_CUSTOMER_KEY,
                build_set_customer_key(*session_key_, new_key));
}

}  // namespace pavon7
