#pragma once

#include <memory>
#include <string>

#include "pavon7/emu/emulated_token.hpp"
#include "pavon7/transport.hpp"

namespace pavon7::emu {

// Puts an emulated token under a CardConnection in-process, so the real GET RESPONSE and Le
// handling runs without PC/SC.
class EmulatedCardChannel final : public CardChannel {
  public:
    // Connecting powers the token up afresh, as SCardConnect does with an idle card.
    explicit EmulatedCardChannel(std::shared_ptr<EmulatedToken> token);

    Result<Bytes> exchange(ByteView command) override;

  private:
    std::shared_ptr<EmulatedToken> token_;
};

inline constexpr const char* EMULATED_READER_NAME = "Emulated PICC Reader 00 00";

// A CardConnection to the token, as connect_token would return it.
std::unique_ptr<CardConnection> connect_emulated(std::shared_ptr<EmulatedToken> token,
                                                 std::string reader = EMULATED_READER_NAME);

}  // namespace pavon7::emu
