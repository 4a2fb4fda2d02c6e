#include "pcsc_card_channel.hpp"

#include <algorithm>

namespace pavon7 {
namespace {

const SCARD_IO_REQUEST* pci_of(DWORD protocol) {
    switch (protocol) {
        case SCARD_PROTOCOL_T0:
            return SCARD_PCI_T0;
        case SCARD_PROTOCOL_T1:
            return SCARD_PCI_T1;
        default:
            return SCARD_PCI_RAW;
    }
}

}  // namespace

PcscCardChannel::PcscCardChannel(PcscContextRef context, SCARDHANDLE card, DWORD protocol)
    : context_(std::move(context)),
      card_(card),
      protocol_(protocol),
      receive_area_(kReceiveAreaSize) {}

PcscCardChannel::~PcscCardChannel() {
    if (!pcsc::is(SCardDisconnect(card_, SCARD_LEAVE_CARD), SCARD_S_SUCCESS)) {
        SCardDisconnect(card_, SCARD_RESET_CARD);
    }
}

Result<Bytes> PcscCardChannel::exchange(ByteView command) {
    std::ranges::fill(receive_area_, std::uint8_t{0});
    auto length = static_cast<DWORD>(receive_area_.size());
    const LONG rv =
        SCardTransmit(card_, pci_of(protocol_), command.data(), static_cast<DWORD>(command.size()),
                      nullptr, receive_area_.data(), &length);
    if (!pcsc::is(rv, SCARD_S_SUCCESS)) return std::unexpected(transmit_failure(rv));
    const auto received = std::min<std::size_t>(length, receive_area_.size());
    return Bytes(receive_area_.begin(),
                 receive_area_.begin() + static_cast<std::ptrdiff_t>(received));
}

TokenError PcscCardChannel::transmit_failure(LONG rv) const {
    return pcsc::error(rv);
}

}  // namespace pavon7
