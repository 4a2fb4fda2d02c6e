/*
 * Takes the place of the PC/SC service's functions, and each call draws its return code and any
 * data from the fuzz input that use_fake_pcsc installs. One mutex serialises the calls, so bytes
 * are consumed in call order. Establishing a context or connecting a card raises a counter, and
 * releasing or disconnecting lowers it, so fake_pcsc_handles shows what a target left open. With
 * no input installed, every call that draws a code fails with SCARD_E_NO_SERVICE before touching
 * the input.
 */
#include "fake_pcsc.hpp"

#include <winscard.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace pavon7::fuzz {
namespace {

// Held by every drawing call and by use_fake_pcsc, so no call sees a half-installed input; the
// counters are atomic so fake_pcsc_handles reads them without it.
std::mutex g_mutex;
InputReader* g_input = nullptr;
std::atomic<std::size_t> g_open_contexts{0};
std::atomic<std::size_t> g_open_cards{0};

// Success comes up most; the rest are codes a real service gives.
constexpr LONG kCodes[] = {
    SCARD_S_SUCCESS,
    SCARD_S_SUCCESS,
    SCARD_S_SUCCESS,
    SCARD_S_SUCCESS,
    SCARD_E_NO_SERVICE,
    SCARD_E_NO_READERS_AVAILABLE,
    SCARD_E_TIMEOUT,
    SCARD_E_NO_SMARTCARD,
    SCARD_W_REMOVED_CARD,
    SCARD_E_SHARING_VIOLATION,
    SCARD_E_INSUFFICIENT_BUFFER,
    SCARD_E_READER_UNAVAILABLE,
    SCARD_W_RESET_CARD,
    SCARD_E_NOT_TRANSACTED,
    SCARD_E_INVALID_HANDLE,
    SCARD_F_COMM_ERROR,
    SCARD_E_UNKNOWN_READER,
    SCARD_W_UNRESPONSIVE_CARD,
    SCARD_E_PROTO_MISMATCH,
    static_cast<LONG>(0x8010FFFF),
};

// One input byte modulo the 20 entries picks the code; byte 47 gives index 7,
// SCARD_E_NO_SMARTCARD, while indexes 0 to 3 all give success.
LONG next_code() {
    if (!g_input) return SCARD_E_NO_SERVICE;
    return kCodes[g_input->u8() % std::size(kCodes)];
}

// A length as the service reports it: usually the truth, sometimes not.
DWORD reported_length(std::size_t actual) {
    // One byte chooses: one case in eight over-reports by up to 255, one under-reports by one (0
    // stays 0), one reports 0; the rest report the truth, so 10 bytes with case 0 and a next byte
    // of 5 reads as 15.
    switch (g_input->u8() % 8) {
        case 0:
            return static_cast<DWORD>(actual + g_input->u8());
        case 1:
            return static_cast<DWORD>(actual > 0 ? actual - 1 : 0);
        case 2:
            return 0;
        default:
            return static_cast<DWORD>(actual);
    }
}

}  // namespace

// Zeroing the counters here gives each fuzz input its own count of open handles.
void use_fake_pcsc(InputReader* input) {
    std::lock_guard lock(g_mutex);
    g_input = input;
    g_open_contexts = 0;
    g_open_cards = 0;
}

FakePcscHandles fake_pcsc_handles() {
    return {g_open_contexts.load(), g_open_cards.load()};
}

}  // namespace pavon7::fuzz

using namespace pavon7::fuzz;
using pavon7::ByteView;

extern "C" {

// Handles run 0x1001, 0x1002… by open count; on failure neither the handle nor the count changes.
LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    std::lock_guard lock(g_mutex);
    const LONG rv = next_code();
    if (rv != SCARD_S_SUCCESS) return rv;
    *context = 0x1000 + static_cast<SCARDCONTEXT>(++g_open_contexts);
    return rv;
}

// Draws no input and always succeeds; the check catches a release with no context open.
LONG SCardReleaseContext(SCARDCONTEXT) {
    std::lock_guard lock(g_mutex);
    FUZZ_CHECK(g_open_contexts > 0);
    --g_open_contexts;
    return SCARD_S_SUCCESS;
}

// A null buffer is a size query and copies nothing; the reported size may still be wrong.
LONG SCardListReaders(SCARDCONTEXT, LPCSTR, LPSTR readers, LPDWORD length) {
    std::lock_guard lock(g_mutex);
    const LONG rv = next_code();
    if (rv != SCARD_S_SUCCESS) return rv;
    // The names as the service holds them: usually double-zero terminated, not always.
    const ByteView names = g_input->short_bytes();
    std::vector<char> listed(names.begin(), names.end());
    if (g_input->u8() % 4 != 0) {
        listed.push_back('\0');
        listed.push_back('\0');
    }
    if (readers == nullptr) {
        *length = reported_length(listed.size());
        return rv;
    }
    // A short buffer either fails or, by the input's flag, gets a truncated copy that can lose the
    // closing zeros.
    if (*length < listed.size() && g_input->flag()) return SCARD_E_INSUFFICIENT_BUFFER;
    // The copy never exceeds the caller's stated length.
    const std::size_t copied = std::min<std::size_t>(*length, listed.size());
    if (copied > 0) std::memcpy(readers, listed.data(), copied);
    *length = reported_length(copied);
    return rv;
}

LONG SCardGetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE* states, DWORD count) {
    std::lock_guard lock(g_mutex);
    const LONG rv = next_code();
    // A timeout still fills the states, as a real wait can end with them updated.
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) return rv;
    for (DWORD i = 0; i < count; ++i) {
        FUZZ_CHECK(states[i].szReader != nullptr);
        states[i].dwEventState = g_input->u32();
        // The ATR length is drawn modulo MAX_ATR_SIZE + 1, so the copy fits rgbAtr.
        const ByteView atr = g_input->bytes(std::size_t{g_input->u8()} % (MAX_ATR_SIZE + 1u));
        if (!atr.empty()) std::memcpy(states[i].rgbAtr, atr.data(), atr.size());
        // The count may claim more than the area holds; the bytes never go past it.
        states[i].cbAtr = g_input->u8() % 8 == 0 ? g_input->u8() : static_cast<DWORD>(atr.size());
    }
    return rv;
}

LONG SCardConnect(SCARDCONTEXT, LPCSTR reader, DWORD, DWORD, LPSCARDHANDLE card, LPDWORD protocol) {
    std::lock_guard lock(g_mutex);
    FUZZ_CHECK(reader != nullptr);
    const LONG rv = next_code();
    if (rv != SCARD_S_SUCCESS) return rv;
    constexpr DWORD kProtocols[] = {SCARD_PROTOCOL_T1, SCARD_PROTOCOL_T0, SCARD_PROTOCOL_RAW};
    *protocol = kProtocols[g_input->u8() % std::size(kProtocols)];
    *card = 0x2000 + static_cast<SCARDHANDLE>(++g_open_cards);
    return rv;
}

LONG SCardDisconnect(SCARDHANDLE, DWORD disposition) {
    std::lock_guard lock(g_mutex);
    const LONG rv = next_code();
    // A handle is let go once; a failed disconnect is followed by one that resets the card.
    if (rv == SCARD_S_SUCCESS || disposition == SCARD_RESET_CARD) {
        FUZZ_CHECK(g_open_cards > 0);
        --g_open_cards;
    }
    return rv;
}

LONG SCardReconnect(SCARDHANDLE, DWORD, DWORD, DWORD, LPDWORD protocol) {
    std::lock_guard lock(g_mutex);
    *protocol = SCARD_PROTOCOL_T1;
    return next_code();
}

LONG SCardBeginTransaction(SCARDHANDLE) {
    std::lock_guard lock(g_mutex);
    return next_code();
}

LONG SCardEndTransaction(SCARDHANDLE, DWORD) {
    std::lock_guard lock(g_mutex);
    return next_code();
}

// Takes no lock and draws no input, so it can be called while another call holds the mutex.
LONG SCardCancel(SCARDCONTEXT) {
    return SCARD_S_SUCCESS;
}

LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE command, DWORD command_length,
                   SCARD_IO_REQUEST*, LPBYTE reply, LPDWORD reply_length) {
    std::lock_guard lock(g_mutex);
    FUZZ_CHECK(command != nullptr && command_length >= 4);
    const LONG rv = next_code();
    if (rv != SCARD_S_SUCCESS) return rv;
    const ByteView answer = g_input->short_bytes();
    // A short reply buffer gets nothing written and the true length stays unreported.
    if (*reply_length < answer.size()) return SCARD_E_INSUFFICIENT_BUFFER;
    if (!answer.empty()) std::memcpy(reply, answer.data(), answer.size());
    *reply_length = reported_length(answer.size());
    return rv;
}

}  // extern "C"
