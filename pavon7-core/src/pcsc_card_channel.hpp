#pragma once

#include <string>

#include "pavon7/pcsc_context.hpp"
#include "pavon7/transport.hpp"
#include "pcsc_api.hpp"

namespace pavon7 {

// The raw card link over SCardTransmit. While the operation holds the card (a PC/SC
// transaction, see hold), no other program's commands come between its own. Disconnecting
// ends the transaction and leaves the card as it is; only when that fails is the card reset.
class PcscCardChannel final : public CardChannel {
  public:
    // Large enough for the longest extended-length response.
    static constexpr std::size_t kReceiveAreaSize = 4 + 3 + 65536 + 3 + 2;

    PcscCardChannel(PcscContextRef context, std::string reader, SCARDHANDLE card, DWORD protocol);
    ~PcscCardChannel() override;
    PcscCardChannel(const PcscCardChannel&) = delete;
    PcscCardChannel& operator=(const PcscCardChannel&) = delete;

    Result<Bytes> exchange(ByteView command) override;

    // Reserves the card until the channel goes: SCardBeginTransaction, which waits while
    // another operation holds it. Returns the PC/SC code.
    LONG hold();

  private:
    bool card_gone() const;

    PcscContextRef context_;  // outlives the card handle: members go in reverse order
    std::string reader_;      // PC/SC name, bytes as listed
    SCARDHANDLE card_;
    DWORD protocol_;
    bool held_ = false;
    Bytes receive_area_;
};

}  // namespace pavon7
