/*
 * Runs token operations through the whole PC/SC path against a testbed token held by the PcscTest
 * fixture. A token is inserted into one of the fixture's readers (nfc_ or contact_), and
 * connect_token opens a card on it. A TokenSession then drives get_info, authenticate and writes
 * over that card's transport. Checks read the token's own state (profiles, authenticated,
 * attempts_left) instead of relying on the replies alone. Two tests run operations on several
 * threads to show that a connected card serves one operation until its connection is dropped.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "pavon7/commands.hpp"
#include "pavon7/profile.hpp"
#include "pavon7/readers.hpp"
#include "pavon7/session.hpp"
#include "pavon7/testbed/pcsc_test.hpp"

namespace pavon7 {
namespace {

using namespace std::chrono_literals;
using testbed::PcscTest;

// Builds a fresh Bytes from the built-in factory key on each call, so every test passes
// authenticate its own buffer.
Bytes factory_key() {
    return Bytes(FACTORY_CUSTOMER_KEY.begin(), FACTORY_CUSTOMER_KEY.end());
}

TEST_F(PcscTest, AuthenticatedSetSeedReachesTheToken) {
    // The returned handle stays usable after insertion: the test sets the serial through it and
    // later reads the token's profiles back.
    auto token = bed_.insert_token(nfc_);
    token->set_serial("8266586100004711");
    // The .wait bounds how long connect_token waits for a card on the reader named "nfc"; on
    // failure ASSERT prints the error's display text.
    auto card = connect_token({.reader = "nfc", .wait = 5s});
    ASSERT_TRUE(card) << card.error().display();

    std::vector<TraceEvent> trace;
    // The lambda captures trace by reference, so trace must outlive session; each event the
    // transport sees is appended in order.
    TokenSession session(std::make_unique<TracingTransport>(
        std::move(*card), [&trace](TraceEvent event) { trace.push_back(std::move(event)); }));
    auto info = get_info(session.transport());
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->serial, "8266586100004711");

    // The token's own flag is checked next, so success is confirmed on the token side and not only
    // by the reply.
    ASSERT_TRUE(authenticate(session, factory_key()));
    EXPECT_TRUE(token->authenticated());
    const Bytes seed{0x3D, 0xC6, 0xCA, 0xA4, 0x82, 0x4A, 0x6D, 0x28, 0x87, 0x67,
                     0xB2, 0x33, 0x1E, 0x20, 0xB4, 0x31, 0x66, 0xCB, 0x85, 0xD9};
    auto written = session.set_seed(3, seed);
    ASSERT_TRUE(written) << written.error().display();

    // Only profile 3 changes and profile 2 stays empty, which shows the index given to set_seed
    // reaches the token unshifted.
    EXPECT_EQ(token->profile(3).seed, seed);
    EXPECT_TRUE(token->profile(2).seed.empty());
    // GET INFO, GET CHALLENGE, EXTERNAL AUTHENTICATE, SET SEED: one line out, one back each.
    ASSERT_EQ(trace.size(), 8u);
    // The first event is the GET INFO command as sent, written as hex of the whole command.
    EXPECT_EQ(trace[0], TraceEvent(trace::CommandSent{"80410000020211"}));
}

TEST_F(PcscTest, WrongKeyAndShortReplyOverTheRealStack) {
    auto token = bed_.insert_token(contact_, 1);
    // With no reader named, connect_token chooses one itself; the test then expects to reach the
    // token inserted on contact_.
    auto card = connect_token({.reader = std::nullopt, .wait = 5s});
    ASSERT_TRUE(card) << card.error().display();
    TokenSession session(std::move(*card));

    const Bytes wrong{'n', 'o', 't', ' ', 'i', 't'};
    auto denied = authenticate(session, wrong);
    ASSERT_FALSE(denied);
    // The count in the error, 4, matches the token's own attempts_left, so the error reports the
    // token's counter.
    EXPECT_EQ(denied.error(), TokenError(error::WrongKey{4}));
    EXPECT_EQ(token->attempts_left(), 4);

    // A present card answering one byte is a malformed reply, not a removed token.
    token->inject_reply(0x41, Bytes{0x90}, 1);
    // transmit_short_apdu goes straight to the transport, so the malformed reply comes back as its
    // own error and not as a session failure.
    auto reply = transmit_short_apdu(
        session.transport(), ApduCommand{.data = {0x02, 0x11}, .header = {0x80, 0x41, 0, 0}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), TokenError(error::MalformedResponse{"short response 90"}));
}

// Four operations at once on one token, each with its own connection on its own thread (as the
// desktop program's jobs run): none may take another's challenge, and each writes in full.
TEST_F(PcscTest, ConcurrentOperationsOnOneTokenEachRunWhole) {
    auto token = bed_.insert_token(nfc_);
    constexpr std::uint8_t kOperations = 4;
    // Operation i's seed is 20 copies of 0x10 + i, e.g. 0x13 repeated for operation 3, so data
    // written into the wrong profile is told apart.
    const auto seed_of = [](std::uint8_t i) {
        return Bytes(20, static_cast<std::uint8_t>(0x10 + i));
    };
    const auto title_of = [](std::uint8_t i) { return "Job" + std::to_string(i); };

    // Returns "" on success, else the display text of the first step that failed, so each result
    // can be compared with "" and a failure prints why.
    const auto operation = [&](std::uint8_t i) -> std::string {
        // A longer wait than elsewhere, since each connect may queue behind the other threads
        // holding the card.
        auto card = connect_token({.reader = "nfc", .wait = 10s});
        if (!card) return card.error().display();
        TokenSession session(std::move(*card));
        if (auto info = get_info(session.transport()); !info) return info.error().display();
        if (auto auth = authenticate(session, factory_key()); !auth) return auth.error().display();
        if (auto title = session.set_title(i, title_of(i)); !title) return title.error().display();
        if (auto seed = session.set_seed(i, seed_of(i)); !seed) return seed.error().display();
        return "";
    };
    std::vector<std::future<std::string>> runs;
    for (std::uint8_t i = 0; i < kOperations; ++i) {
        // std::launch::async gives each operation its own thread, so the four really overlap
        // instead of running deferred inside get().
        runs.push_back(std::async(std::launch::async, operation, i));
    }
    for (std::uint8_t i = 0; i < kOperations; ++i) {
        // get() blocks until operation i has ended, so profile i is checked only after that
        // operation has written it.
        EXPECT_EQ(runs[i].get(), "") << "operation " << int{i};
        EXPECT_EQ(token->profile(i).seed, seed_of(i)) << int{i};
        EXPECT_EQ(token->profile(i).title, title_of(i)) << int{i};
    }
}

// The card is held from connection to release: another operation's commands wait meanwhile.
TEST_F(PcscTest, AnOperationHoldsTheCardUntilItsConnectionIsDropped) {
    bed_.insert_token(nfc_);
    // first keeps its connection open for most of the test; it is the operation holding the card.
    auto first = connect_token({.reader = "nfc", .wait = 2s});
    ASSERT_TRUE(first) << first.error().display();
    // The same GET INFO bytes as in the traced test, sent raw through transmit.
    const Bytes get_info_command{0x80, 0x41, 0x00, 0x00, 0x02, 0x02, 0x11};
    ASSERT_TRUE((*first)->transmit(get_info_command));

    // second opens its own connection on another thread; its string is empty only if both the
    // connect and the transmit succeed.
    auto second = std::async(std::launch::async, [&] {
        auto card = connect_token({.reader = "nfc", .wait = 2s});
        if (!card) return card.error().display();
        auto reply = (*card)->transmit(get_info_command);
        return reply ? std::string() : reply.error().display();
    });
    // Half a second without finishing is taken to mean second is blocked behind first.
    EXPECT_EQ(second.wait_for(500ms), std::future_status::timeout);
    // first can still transmit while second waits, so the hold never stops its own owner.
    ASSERT_TRUE((*first)->transmit(get_info_command));
    // Destroys the held connection, which releases the card to second.
    first->reset();
    ASSERT_EQ(second.wait_for(120s), std::future_status::ready);  // a hang limit
    EXPECT_EQ(second.get(), "");
}

}  // namespace
}  // namespace pavon7
