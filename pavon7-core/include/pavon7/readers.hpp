#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"
#include "pavon7/pcsc_context.hpp"
#include "pavon7/transport.hpp"

namespace pavon7 {

inline constexpr std::uint32_t READER_STATE_PRESENT = 0x20;
inline constexpr std::uint32_t READER_STATE_MUTE = 0x200;
// The service's count of card events on the reader sits in the upper half of the event state.
inline constexpr int READER_STATE_EVENT_COUNT_SHIFT = 16;

// One reader as the state query reported it.
struct ReaderState {
    std::string name;  // the PC/SC name, bytes as listed
    std::uint32_t event_state = 0;
    Bytes atr;

    // A card that is there and answered its reset.
    bool holds_usable_card() const {
        return (event_state & (READER_STATE_PRESENT | READER_STATE_MUTE)) == READER_STATE_PRESENT;
    }
    std::uint16_t card_events() const {
        return static_cast<std::uint16_t>(event_state >> READER_STATE_EVENT_COUNT_SHIFT);
    }
};

struct ConnectOptions {
    // Exact reader name or a case-insensitive part of one; none chooses automatically.
    std::optional<std::string> reader;
    // How long to wait for a token; none makes a single pass.
    std::optional<std::chrono::nanoseconds> wait;
};

// A wait of whole seconds that saturates instead of overflowing.
std::chrono::nanoseconds wait_seconds(std::uint64_t seconds);

struct ReaderInfo {
    std::string name;
    std::optional<std::string> atr;  // upper-case hex, only with a card present
    bool card_present = false;
    bool contactless = false;
    // Cards laid on and taken off this reader as the service counted them (wrapping at 65536;
    // always 0 where the service keeps no count). Tells a card swapped for another between two
    // looks, which presence and ATR alone cannot.
    std::uint16_t card_events = 0;

    bool operator==(const ReaderInfo&) const = default;
};

// Lower-case fragments of the names of contactless readers.
inline constexpr std::array<std::string_view, 18> CONTACTLESS_KEYWORDS{
    "picc",   "contactless", " cl ",    "cl reader",   "cl smartcard", "nfc",
    "acr122", "acr1252",     "acr1255", "acr1552",     "scl3711",      "scl011",
    "5022",   "5422cl",      "5427",    "utrust 3700", "utrust 3720",  "pn53",
};

// Reader names in PC/SC order; none is not an error.
Result<std::vector<std::string>> list_reader_names(const PcscContext& context);

// The present state of each named reader, without waiting, in the order given.
Result<std::vector<ReaderState>> poll_reader_states(const PcscContext& context,
                                                    const std::vector<std::string>& names);

// True when the name equals the request or contains it, ignoring ASCII case.
bool reader_matches(std::string_view name, std::string_view requested);
std::vector<std::string> matching_readers(const std::vector<std::string>& names,
                                          std::string_view requested);

bool is_contactless_reader(std::string_view name);

// Ordering for a stable sort: contactless readers first, PC/SC order kept otherwise.
bool contactless_first(std::string_view a, std::string_view b);

Result<std::vector<ReaderInfo>> list_readers();

// Waits for a token on the chosen readers and connects to it in shared mode. The connection
// holds the card (a PC/SC transaction) until it is dropped: one operation at a time, whichever
// program or thread runs it; a second one waits for the first to end.
Result<std::unique_ptr<CardConnection>> connect_token(const ConnectOptions& options);

}  // namespace pavon7
