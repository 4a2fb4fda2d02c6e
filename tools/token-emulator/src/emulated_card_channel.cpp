/*
 * Plugs an EmulatedToken in as a CardChannel. Each exchange hands the command APDU to the token
 * and returns its raw reply, and connect_emulated wraps such a channel in a CardConnection.
 */
#include "pavon7/emu/emulated_card_channel.hpp"

#include <utility>

namespace pavon7::emu {

EmulatedCardChannel::EmulatedCardChannel(std::shared_ptr<EmulatedToken> token)
    : token_(std::move(token)) {
    token_->power_reset();
}

Result<Bytes> EmulatedCardChannel::exchange(ByteView command) {
    return token_->process(command);
}

std::unique_ptr<CardConnection> connect_emulated(std::shared_ptr<EmulatedToken> token,
                                                 std::string reader) {
    // Read before the token pointer is moved into the channel.
    Bytes atr = token->atr();
    return std::make_unique<CardConnection>(
        std::move(reader), std::move(atr), std::make_unique<EmulatedCardChannel>(std::move(token)));
}

}  // namespace pavon7::emu
