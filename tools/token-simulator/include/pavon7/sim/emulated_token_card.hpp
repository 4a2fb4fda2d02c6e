#pragma once

#include <memory>

#include "pavon7/emu/emulated_token.hpp"
#include "pavon7/sim/virtual_card.hpp"

namespace pavon7::sim {

// The emulated token as the card on a virtual reader. The token stays shared, so tests can
// set it up and look into it while pcscd talks to it.
class EmulatedTokenCard final : public CardModel {
  public:
    explicit EmulatedTokenCard(std::shared_ptr<emu::EmulatedToken> token)
        : token_(std::move(token)) {}

    Bytes atr() const override { return token_->atr(); }
    Bytes process(ByteView command) override { return token_->process(command); }
    void power_reset() override { token_->power_reset(); }

    emu::EmulatedToken& token() { return *token_; }

  private:
    std::shared_ptr<emu::EmulatedToken> token_;
};

}  // namespace pavon7::sim
