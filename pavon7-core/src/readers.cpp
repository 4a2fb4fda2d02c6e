/*
 * Lists PC/SC readers and samples each one's state once. list_reader_names reads the reader
 * multi-string with a length query and then a fill, retrying if the list grows in between.
 * poll_reader_states asks for every named reader's present state without waiting. list_readers
 * opens a context, runs both on it in that order, and turns each state into a ReaderInfo with a
 * printable name, a hex ATR and a contactless flag. Every PC/SC failure comes back as the Result's
 * error.
 */
#include "pavon7/readers.hpp"

#include <algorithm>

#include "pcsc_api.hpp"

namespace pavon7 {
namespace {

// Every SCard call in this file takes the context's handle through this cast to the PC/SC handle
// type.
SCARDCONTEXT handle_of(const PcscContext& context) {
    return static_cast<SCARDCONTEXT>(context.handle());
}

// Splits a double-zero-terminated multi-string, stopping at the first empty name.
std::vector<std::string> split_multi_string(const std::vector<char>& buffer) {
    // Example: A\0B\0\0 gives {A, B}. A last name with no terminator runs to the buffer's end, and
    // an empty buffer, or one that starts with a zero, gives no names.
    std::vector<std::string> names;
    auto it = buffer.begin();
    while (it != buffer.end() && *it != '\0') {
        const auto end = std::find(it, buffer.end(), '\0');
        names.emplace_back(it, end);
        // Stepping past the zero only when one was found keeps the iterator from moving beyond
        // end().
        it = end == buffer.end() ? end : end + 1;
    }
    return names;
}

}  // namespace

Result<std::vector<std::string>> list_reader_names(const PcscContext& context) {
    // A reader plugged in between the length query and the read makes the buffer too small;
    // asking again is cheaper than failing a wait for a token over it.
    constexpr int kAttempts = 3;
    LONG rv = SCARD_S_SUCCESS;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        DWORD length = 0;
        rv = SCardListReaders(handle_of(context), nullptr, nullptr, &length);
        // Having no reader is a normal outcome, so it is reported as an empty list rather than as
        // an error.
        if (pcsc::is(rv, SCARD_E_NO_READERS_AVAILABLE)) return std::vector<std::string>{};
        if (!pcsc::is(rv, SCARD_S_SUCCESS)) return std::unexpected(pcsc::error(rv));
        if (length == 0) return std::vector<std::string>{};

        std::vector<char> buffer(length, '\0');
        rv = SCardListReaders(handle_of(context), nullptr, buffer.data(), &length);
        if (pcsc::is(rv, SCARD_E_NO_READERS_AVAILABLE)) return std::vector<std::string>{};
        // A retry queries the length again, so a list that grew gets a larger buffer. After the
        // third miss the loop ends and this insufficient-buffer code is returned as the error.
        if (pcsc::is(rv, SCARD_E_INSUFFICIENT_BUFFER)) continue;
        if (!pcsc::is(rv, SCARD_S_SUCCESS)) return std::unexpected(pcsc::error(rv));
        // The second call may report a shorter length if a reader left in between. Taking the min
        // trims the buffer to that length and never grows it.
        buffer.resize(std::min<std::size_t>(length, buffer.size()));
        return split_multi_string(buffer);
    }
    return std::unexpected(pcsc::error(rv));
}

Result<std::vector<ReaderState>> poll_reader_states(const PcscContext& context,
                                                    const std::vector<std::string>& names) {
    if (names.empty()) return std::vector<ReaderState>{};

    // Each record points at the characters of names[i], so names must stay unchanged until the
    // status call returns. UNAWARE asks for the present state rather than a change from a known
    // one.
    std::vector<SCARD_READERSTATE> records(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        records[i] = SCARD_READERSTATE{};
        records[i].szReader = names[i].c_str();
        records[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    // A zero timeout makes this a poll. A timeout result still counts as a filled-in answer.
    const LONG rv = SCardGetStatusChange(handle_of(context), 0, records.data(),
                                         static_cast<DWORD>(records.size()));
    if (!pcsc::is(rv, SCARD_S_SUCCESS) && !pcsc::is(rv, SCARD_E_TIMEOUT)) {
        return std::unexpected(pcsc::error(rv));
    }

    std::vector<ReaderState> states;
    states.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& record = records[i];
        // The ATR area holds MAX_ATR_SIZE bytes here; never copy past it.
        const auto atr_length = std::min<std::size_t>(record.cbAtr, sizeof(record.rgbAtr));
        // The event state is masked to 32 bits because DWORD can be wider than uint32_t on some
        // platforms.
        states.push_back(ReaderState{
            .name = names[i],
            .event_state = static_cast<std::uint32_t>(record.dwEventState & 0xFFFFFFFFu),
            .atr = Bytes(record.rgbAtr, record.rgbAtr + atr_length),
        });
    }
    return states;
}

Result<std::vector<ReaderInfo>> list_readers() {
    auto context = establish_context();
    if (!context) return std::unexpected(std::move(context.error()));
    // Both calls share the one context, which stays open until this function returns.
    auto names = list_reader_names(**context);
    if (!names) return std::unexpected(std::move(names.error()));
    auto states = poll_reader_states(**context, *names);
    if (!states) return std::unexpected(std::move(states.error()));

    std::vector<ReaderInfo> readers;
    readers.reserve(states->size());
    for (const auto& state : *states) {
        ReaderInfo info{
            .name = utf8_lossy(state.name),
            .atr = std::nullopt,
            .card_present = state.holds_usable_card(),
            .contactless = false,
            .card_events = state.card_events(),
        };
        // The contactless flag is decided from the converted name, so it is set only after name is
        // filled.
        info.contactless = is_contactless_reader(info.name);
        // The ATR is given only for a present, usable card with a non-empty ATR; in every other
        // case atr stays nullopt.
        if (info.card_present && !state.atr.empty()) info.atr = to_hex(state.atr);
        readers.push_back(std::move(info));
    }
    return readers;
}

}  // namespace pavon7
