#include "pcsc_card_channel.hpp"

#include <algorithm>

namespace pavon7 {
namespace {

// How long a broken exchange waits for PC/SC to notice that the card left. The service looks
// at readers without removal events a few times a second.
constexpr DWORD kRemovalNoticeMs = 1000;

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

PcscCardChannel::PcscCardChannel(PcscContextRef context, std::string reader, SCARDHANDLE card,
                                 DWORD protocol)
    : context_(std::move(context)),
      reader_(std::move(reader)),
      card_(card),
      protocol_(protocol),
      receive_area_(kReceiveAreaSize) {}

PcscCardChannel::~PcscCardChannel() {
    // Fails when the card went meanwhile; the disconnect below still frees the handle.
    if (held_) SCardEndTransaction(card_, SCARD_LEAVE_CARD);
    if (!pcsc::is(SCardDisconnect(card_, SCARD_LEAVE_CARD), SCARD_S_SUCCESS)) {
        SCardDisconnect(card_, SCARD_RESET_CARD);
    }
}

LONG PcscCardChannel::hold() {
    const LONG rv = SCardBeginTransaction(card_);
    held_ = pcsc::is(rv, SCARD_S_SUCCESS);
    return rv;
}

Result<Bytes> PcscCardChannel::exchange(ByteView command) {
    std::ranges::fill(receive_area_, std::uint8_t{0});
    auto length = static_cast<DWORD>(receive_area_.size());
    const LONG rv =
        SCardTransmit(card_, pci_of(protocol_), command.data(), static_cast<DWORD>(command.size()),
                      nullptr, receive_area_.data(), &length);
    if (!pcsc::is(rv, SCARD_S_SUCCESS)) {
        TokenError failure = pcsc::error(rv);
        // A card taken away mid-exchange first shows as a failed transaction (or, with some
        // drivers, an empty reply); say what happened once PC/SC has seen it go.
        if (failure.is<error::Pcsc>() && card_gone()) return std::unexpected(error::TokenRemoved{});
        return std::unexpected(std::move(failure));
    }
    const auto received = std::min<std::size_t>(length, receive_area_.size());
    if (received < 2 && card_gone()) return std::unexpected(error::TokenRemoved{});
    return Bytes(receive_area_.begin(),
                 receive_area_.begin() + static_cast<std::ptrdiff_t>(received));
}

bool PcscCardChannel::card_gone() const {
    const auto context = static_cast<SCARDCONTEXT>(context_->handle());
    SCARD_READERSTATE state{};
    state.szReader = reader_.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    LONG rv = SCardGetStatusChange(context, 0, &state, 1);
    if (!pcsc::is(rv, SCARD_S_SUCCESS) && !pcsc::is(rv, SCARD_E_TIMEOUT)) return false;
    if ((state.dwEventState & SCARD_STATE_PRESENT) == 0) return true;

    // Still present as far as PC/SC knows: wait for its next look at the reader.
    state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    rv = SCardGetStatusChange(context, kRemovalNoticeMs, &state, 1);
    if (!pcsc::is(rv, SCARD_S_SUCCESS)) return false;
    return (state.dwEventState & SCARD_STATE_PRESENT) == 0;
}

}  // namespace pavon7
