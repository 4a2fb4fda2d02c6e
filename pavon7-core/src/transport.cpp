/*
 * Moves APDUs between the program and a card. CardConnection::transmit sends raw bytes over its
 * channel; after a 6Cxx reply it resends once with the card's length, and it gathers 61xx chains
 * through GET RESPONSE. TracingTransport wraps a connection and reports each command and each
 * successful reply as hex to a callback. transmit_short_apdu frames an ApduCommand as a short APDU
 * over any Transport and splits the status word from the data. send_command adds a check that the
 * status is success.
 */
#include "pavon7/transport.hpp"

#include <utility>

#include "fatal.hpp"

namespace pavon7 {
namespace {

constexpr std::uint8_t kSw1WrongLength = 0x6C;
constexpr std::uint8_t kSw1MoreData = 0x61;
// Bound on GET RESPONSE commands per token command, so a token stuck in 61xx cannot hang us.
constexpr unsigned kMaxGetResponses = 32;

// The command resent once after a 6Cxx reply, with the token's length as Le.
Bytes with_corrected_le(ByteView command, std::uint8_t le) {
    // Example: the header-only 80 CA 00 00 gets le appended. 80 4B 08 00 01 00 has Lc 1 and a
    // length of 6 = 5 + 1, so le is appended too. Any other command is taken to end in an Le byte,
    // which is overwritten.
    Bytes corrected(command.begin(), command.end());
    const bool header_only = corrected.size() == 4;
    const bool data_without_le = corrected.size() > 5 && corrected.size() == 5u + corrected[4];
    if (corrected.empty() || header_only || data_without_le) {
        corrected.push_back(le);
    } else {
        corrected[corrected.size() - 1] = le;
    }
    return corrected;
}

bool wants_more_data(const Bytes& reply) {
    return reply.size() >= 2 && reply[reply.size() - 2] == kSw1MoreData;
}

}  // namespace

CardConnection::CardConnection(std::string reader, Bytes atr, std::unique_ptr<CardChannel> channel)
    : reader_(std::move(reader)), atr_(std::move(atr)), card_(std::move(channel)) {}

CardConnection::~CardConnection() {
    release();
}

void CardConnection::release() noexcept {
    // The channel's destructor disconnects the card.
    card_.reset();
}

Result<Bytes> CardConnection::transmit(ByteView command) {
    // After release the channel is gone, and that is reported as the token having been removed.
    if (!card_) return std::unexpected(TokenError(error::TokenRemoved{}));

    auto reply = card_->exchange(command);
    if (!reply) return reply;

    // Only a bare two-byte reply counts as 6Cxx. Its SW2 is the length the card asks for.
    if (reply->size() == 2 && (*reply)[0] == kSw1WrongLength) {
        const Bytes corrected = with_corrected_le(command, (*reply)[1]);
        reply = card_->exchange(corrected);
        if (!reply) return reply;
    }

    Bytes collected;
    unsigned sent = 0;
    // Each 61xx reply adds its data, without the status word, to collected, and its SW2 becomes
    // the Le of the next GET RESPONSE. After 32 rounds the last reply is taken as it is, even if
    // it still says 61xx.
    for (; sent < kMaxGetResponses && wants_more_data(*reply); ++sent) {
        collected.insert(collected.end(), reply->begin(), reply->end() - 2);
        const std::uint8_t le = reply->back();
        const std::uint8_t get_response[] = {0x00, 0xC0, 0x00, 0x00, le};
        reply = card_->exchange(get_response);
        if (!reply) return reply;
    }

    // A chain must end in a status word of its own: appended to the collected data, a short
    // last reply would turn data bytes into a status (90 00 61 00, then nothing, reads as 9000).
    if (sent > 0 && reply->size() < 2) {
        return std::unexpected(
            TokenError(error::MalformedResponse{"short response " + to_hex(*reply)}));
    }
    // Without chained data, the single reply is returned unchanged, status included. Otherwise the
    // final reply's data and status word end the collected bytes.
    if (collected.empty()) return reply;
    collected.insert(collected.end(), reply->begin(), reply->end());
    return collected;
}

TracingTransport::TracingTransport(std::unique_ptr<CardConnection> inner, TraceCallback on_event)
    : inner_(std::move(inner)), on_event_(std::move(on_event)) {}

TracingTransport::~TracingTransport() {
    // The card goes before the callback.
    inner_.reset();
}

Result<Bytes> TracingTransport::transmit(ByteView command) {
    if (on_event_) on_event_(trace::CommandSent{to_hex(command)});
    auto reply = inner_->transmit(command);
    // Failed transmits are not traced; their error goes back to the caller as returned.
    if (reply && on_event_) on_event_(trace::ResponseReceived{to_hex(*reply)});
    return reply;
}

Result<ApduResponse> transmit_short_apdu(Transport& transport, const ApduCommand& command) {
    Bytes wire(command.header.begin(), command.header.end());
    if (!command.data.empty()) {
        // A single length byte limits the data to 255 bytes, and longer data is treated as a
        // program bug rather than a card error. Without data, only the four header bytes are sent,
        // with no Lc or Le.
        if (command.data.size() >= 256) fatal_programming_error("short APDU data too long");
        wire.reserve(5 + command.data.size());
        wire.push_back(static_cast<std::uint8_t>(command.data.size()));
        wire.insert(wire.end(), command.data.begin(), command.data.end());
    }

    auto reply = transport.transmit(wire);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->size() < 2) {
        return std::unexpected(
            TokenError(error::MalformedResponse{"short response " + to_hex(*reply)}));
    }

    ApduResponse response;
    const auto n = reply->size();
    // The last two bytes form the status word, so 90 00 gives 0x9000. Everything before them
    // becomes the data.
    response.sw = StatusWord{static_cast<std::uint16_t>(((*reply)[n - 2] << 8) | (*reply)[n - 1])};
    reply->resize(n - 2);
    response.data = std::move(*reply);
    return response;
}

Result<Bytes> send_command(Transport& transport, std::string_view label,
                           const ApduCommand& command) {
    auto response = transmit_short_apdu(transport, command);
    if (!response) return std::unexpected(std::move(response.error()));
    // The label names the command in the error, so callers can tell which step failed.
    if (!response->sw.is_success()) {
        return std::unexpected(TokenError(error::CommandFailed{label, response->sw}));
    }
    return std::move(response->data);
}

}  // namespace pavon7
