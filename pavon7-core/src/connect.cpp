/*
 * Finds and opens a token through PC/SC. connect_token sets up a context and then, on each pass,
 * lists the readers, filters them by the requested name, polls their states and calls
 * connect_first. connect_first puts contactless readers first, then connects to and holds the
 * first usable card. With a wait, passes repeat every 250 ms until the deadline; without one, a
 * single pass decides. Any error other than a card being gone ends the search at once.
 */
#include <algorithm>
#include <thread>

#include "fatal.hpp"
#include "pavon7/readers.hpp"
#include "pcsc_card_channel.hpp"

namespace pavon7 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPassPause = std::chrono::milliseconds(250);

// now + wait, pinned to the clock's end instead of overflowing past it.
Clock::time_point deadline_after(Clock::time_point now, std::chrono::nanoseconds wait) {
    // A zero or negative wait makes the deadline now, so the first pass is also the last.
    if (wait <= std::chrono::nanoseconds::zero()) return now;
    const auto room = Clock::time_point::max() - now;
    // Comparing against the remaining room first keeps now + wait from overflowing.
    if (wait >= room) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(wait);
}

struct Attempt {
    std::unique_ptr<CardConnection> card;  // set on success
    std::optional<TokenError> failure;     // set when the pass must stop with this error
};

// Connects to the first reader that takes it; a card gone meanwhile moves on to the next.
Attempt connect_first(const PcscContextRef& context, std::vector<ReaderState> states) {
    // Readers without a usable card are dropped. The stable sort keeps the PC/SC order within each
    // group.
    std::erase_if(states, [](const ReaderState& s) { return !s.holds_usable_card(); });
    std::ranges::stable_sort(states, [](const ReaderState& a, const ReaderState& b) {
        return contactless_first(utf8_lossy(a.name), utf8_lossy(b.name));
    });
    for (auto& state : states) {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        const LONG rv = SCardConnect(static_cast<SCARDCONTEXT>(context->handle()),
                                     state.name.c_str(), SCARD_SHARE_SHARED,
                                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
        // A card removed between polling and connecting is skipped. Any other error ends the whole
        // search.
        if (pcsc::is(rv, SCARD_E_NO_SMARTCARD) || pcsc::is(rv, SCARD_W_REMOVED_CARD)) continue;
        if (!pcsc::is(rv, SCARD_S_SUCCESS)) return {.card = nullptr, .failure = pcsc::error(rv)};

        // Only T=0, T=1 or raw are expected; anything else ends the program.
        if (protocol != SCARD_PROTOCOL_T0 && protocol != SCARD_PROTOCOL_T1 &&
            protocol != SCARD_PROTOCOL_RAW) {
            fatal_programming_error("PC/SC negotiated an unknown protocol");
        }
        auto channel = std::make_unique<PcscCardChannel>(context, state.name, card, protocol);
        // The operation holds the card from here until its connection is dropped, so no other
        // program or job can slip commands between its challenge and its secured commands.
        const LONG held = channel->hold();
        // A card lost while being held is skipped the same way. The channel then goes out of
        // scope, and its destructor disconnects it.
        if (pcsc::is(held, SCARD_E_NO_SMARTCARD) || pcsc::is(held, SCARD_W_REMOVED_CARD)) continue;
        if (!pcsc::is(held, SCARD_S_SUCCESS))
            return {.card = nullptr, .failure = pcsc::error(held)};
        return {.card = std::make_unique<CardConnection>(utf8_lossy(state.name),
                                                         std::move(state.atr), std::move(channel)),
                .failure = std::nullopt};
    }
    // No card and no failure, which lets connect_token try another pass or report NoToken.
    return {};
}

}  // namespace

Result<std::unique_ptr<CardConnection>> connect_token(const ConnectOptions& options) {
    auto context = establish_context();
    if (!context) return std::unexpected(std::move(context.error()));

    std::optional<Clock::time_point> deadline;
    // Without a wait the deadline stays empty, and only one pass runs.
    if (options.wait) deadline = deadline_after(Clock::now(), *options.wait);

    for (;;) {
        auto names = list_reader_names(**context);
        if (!names) return std::unexpected(std::move(names.error()));

        auto candidates = options.reader ? matching_readers(*names, *options.reader) : *names;
        // Without a deadline, missing readers fail at once. With one, a reader may still be
        // plugged in before time runs out.
        if (!deadline) {
            if (options.reader && candidates.empty()) {
                return std::unexpected(error::ReaderNotFound{*options.reader});
            }
            if (!options.reader && names->empty()) return std::unexpected(error::NoReader{});
        }

        auto states = poll_reader_states(**context, candidates);
        if (!states) return std::unexpected(std::move(states.error()));

        auto attempt = connect_first(*context, std::move(*states));
        if (attempt.card) return std::move(attempt.card);
        if (attempt.failure) return std::unexpected(std::move(*attempt.failure));

        if (!deadline) return std::unexpected(error::NoToken{});
        // Passes go on while time remains. The checks below run only after a pass that finished
        // past the deadline.
        if (Clock::now() < *deadline) {
            std::this_thread::sleep_for(kPassPause);
            continue;
        }
        // The error names what was still missing: a token if candidate readers existed, otherwise
        // the named reader or any reader at all.
        if (!candidates.empty()) return std::unexpected(error::NoToken{});
        if (options.reader) return std::unexpected(error::ReaderNotFound{*options.reader});
        return std::unexpected(error::NoReader{});
    }
}

}  // namespace pavon7
