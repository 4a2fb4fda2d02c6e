/*
 * Exercises list_readers and connect_token against a private pcscd with virtual readers from the
 * testbed. Tests lay simulated cards on slots to check listing, reader choice, waiting up to a
 * deadline, and which error each failure maps to. Most tests use the PcscTest fixture, where the
 * contact reader is listed before the NFC reader and each reader has two slots. The tests without
 * the fixture build their own conditions: one with no readers and one with no reachable service. A
 * plain_card's fixed answer is what transmit returns to the caller.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "pavon7/readers.hpp"
#include "pavon7/testbed/pcsc_test.hpp"

namespace pavon7 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testbed::PcscTest;

std::shared_ptr<sim::CardModel> plain_card(Bytes answer = {0x90, 0x00}) {
    return std::make_shared<sim::StaticCard>(testbed::test_atr(), std::move(answer));
}

const std::string kAtrHex = to_hex(testbed::test_atr());

// Builds the expected listing entry. The ATR text appears only when a card is present, and events
// is the slot's card-event count.
ReaderInfo info(std::string name, bool contactless, bool present = false,
                std::uint16_t events = 0) {
    return {.name = std::move(name),
            .atr = present ? std::optional(kAtrHex) : std::nullopt,
            .card_present = present,
            .contactless = contactless,
            .card_events = events};
}

TEST_F(PcscTest, ListsReadersInPcscOrderWithCardsAndAtr) {
    auto readers = list_readers();
    ASSERT_TRUE(readers) << readers.error().display();
    EXPECT_EQ(*readers, (std::vector{info(contact_.slot(0), false), info(contact_.slot(1), false),
                                     info(nfc_.slot(0), true), info(nfc_.slot(1), true)}));

    // One insert on each reader makes the event count 1 on those two slots and leaves the other
    // two at 0.
    bed_.insert(contact_, plain_card(), 1);
    bed_.insert(nfc_, plain_card(), 0);
    readers = list_readers();
    ASSERT_TRUE(readers) << readers.error().display();
    EXPECT_EQ(*readers,
              (std::vector{info(contact_.slot(0), false), info(contact_.slot(1), false, true, 1),
                           info(nfc_.slot(0), true, true, 1), info(nfc_.slot(1), true)}));

    // Taken off and another laid on: present as before, the count tells the new card.
    bed_.remove(nfc_, 0);
    readers = list_readers();
    ASSERT_TRUE(readers) << readers.error().display();
    // The removal alone counts as an event, taking the count from 1 to 2 with no card present. The
    // card laid on next brings it to 3.
    EXPECT_EQ(readers->at(2), info(nfc_.slot(0), true, false, 2));
    bed_.insert(nfc_, plain_card(), 0);
    readers = list_readers();
    ASSERT_TRUE(readers) << readers.error().display();
    EXPECT_EQ(readers->at(2), info(nfc_.slot(0), true, true, 3));
}

TEST_F(PcscTest, ConnectWaitsForATokenLaidOnLater) {
    // The card arrives from another thread after 700 ms through insert_later, which does not wait
    // for PC/SC. connect_token, given no reader and up to 10 s, has to notice the card while
    // waiting, and the elapsed time shows it did not answer before the card existed.
    std::jthread late([this] {
        std::this_thread::sleep_for(700ms);
        bed_.insert_later(nfc_, plain_card({0xAB, 0x90, 0x00}), 1);
    });
    const auto start = Clock::now();
    auto card = connect_token({.reader = std::nullopt, .wait = 10s});
    ASSERT_TRUE(card) << card.error().display();
    EXPECT_GE(Clock::now() - start, 700ms);
    EXPECT_EQ((*card)->reader(), nfc_.slot(1));
    EXPECT_EQ((*card)->atr(), testbed::test_atr());
    // The command reaches the simulated card, and its fixed answer comes back unchanged, status
    // bytes included.
    auto reply = (*card)->transmit(Bytes{0x80, 0x56, 0x00, 0x00});
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(*reply, (Bytes{0xAB, 0x90, 0x00}));
}

TEST_F(PcscTest, ChoosesContactlessFirstThenPcscOrderThenTheRequest) {
    bed_.insert(contact_, plain_card({0xC0, 0x90, 0x00}), 0);
    bed_.insert(nfc_, plain_card({0xA1, 0x90, 0x00}), 1);
    bed_.insert(nfc_, plain_card({0xA0, 0x90, 0x00}), 0);

    // Cards sit on contact slot 0 and both NFC slots. The automatic choice and "sim", which
    // matches every reader, both pick NFC slot 0, so among matching slots contactless comes before
    // PC/SC order.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, nfc_.slot(0)},          // contactless before the contact reader listed first
        {"sim", nfc_.slot(0)},                 // all match: same preference
        {contact_.slot(0), contact_.slot(0)},  // exact name
        {"DESK contact", contact_.slot(0)},    // case-insensitive part
        {"nfc sim 00 01", nfc_.slot(1)},
    };
    for (const auto& [request, expected] : cases) {
        auto card = connect_token({.reader = request, .wait = 2s});
        ASSERT_TRUE(card) << card.error().display();
        EXPECT_EQ((*card)->reader(), expected) << request.value_or("(automatic)");
    }
}

TEST_F(PcscTest, DeadlineErrors) {
    bed_.insert(contact_, plain_card(), 0);
    struct Case {
        std::optional<std::string> reader;
        std::optional<std::chrono::nanoseconds> wait;
        TokenError expected;
        std::chrono::milliseconds at_least;
    };
    // Without a wait the call answers at once; with one it fails only after the whole wait. A name
    // that matches no reader gives ReaderNotFound even after waiting, while a matching reader with
    // no card gives NoToken. "nfc" and "NFC" both match the NFC reader, and contact slot 1 is
    // empty.
    const Case cases[] = {
        {"Missing Reader", std::nullopt, error::ReaderNotFound{"Missing Reader"}, 0ms},
        {"Missing Reader", 1s, error::ReaderNotFound{"Missing Reader"}, 1000ms},
        {"nfc", std::nullopt, error::NoToken{}, 0ms},
        {"nfc", 0s, error::NoToken{}, 0ms},
        {"NFC", 1s, error::NoToken{}, 1000ms},
        {contact_.slot(1), 600ms, error::NoToken{}, 600ms},
    };
    for (const auto& c : cases) {
        // One pass over the readers as this run's machine makes it now (slow under ASan or load).
        const auto listed = Clock::now();
        ASSERT_TRUE(list_readers());
        const auto one_pass = Clock::now() - listed;

        const auto start = Clock::now();
        auto card = connect_token({.reader = c.reader, .wait = c.wait});
        const auto took = Clock::now() - start;
        ASSERT_FALSE(card) << c.reader.value_or("");
        EXPECT_EQ(card.error(), c.expected) << card.error().display();
        // Worked bound: with a 1 s wait and one pass measured at 10 ms, the call must end before
        // 1000 + 250 + 40 + 1000 = 2290 ms.
        EXPECT_GE(took, c.at_least);
        // The last pass may start up to one pause after the deadline and take a pass or two;
        // the rest is slack for a pass slower than the one measured.
        EXPECT_LT(took, c.at_least + 250ms + 4 * one_pass + 1000ms);
    }
}

TEST_F(PcscTest, HugeWaitSaturatesInsteadOfOverflowing) {
    bed_.insert(nfc_, plain_card(), 0);
    // Both waits are the largest their types hold. Adding either to the current time must not
    // overflow, and the call must still find the card on NFC slot 0.
    for (const auto wait : {std::chrono::nanoseconds::max(), wait_seconds(UINT64_MAX)}) {
        auto card = connect_token({.reader = std::nullopt, .wait = wait});
        ASSERT_TRUE(card) << card.error().display();
        EXPECT_EQ((*card)->reader(), nfc_.slot(0));
    }
}

TEST(PcscWithoutReaders, NoReaderAtOnceOrAtTheDeadline) {
    testbed::Watchdog watchdog(testbed::HANG_LIMIT);
    // Builds its own Testbed with no readers instead of using the fixture, so pcscd runs but lists
    // nothing.
    testbed::Testbed bed(std::vector<testbed::VirtualReader>{});

    const auto listed = Clock::now();
    auto readers = list_readers();
    const auto one_pass = Clock::now() - listed;
    ASSERT_TRUE(readers) << readers.error().display();
    EXPECT_TRUE(readers->empty());

    // At once: no 250 ms pause before a second pass, however slow one pass is on a loaded
    // machine (a second pass would take the pause and two passes).
    const auto start = Clock::now();
    auto card = connect_token({});
    ASSERT_FALSE(card);
    EXPECT_EQ(card.error(), TokenError(error::NoReader{}));
    EXPECT_LT(Clock::now() - start, 250ms + 2 * one_pass);

    // Naming a reader when none exist reports that name as not found, rather than NoReader.
    card = connect_token({.reader = "any", .wait = std::nullopt});
    ASSERT_FALSE(card);
    EXPECT_EQ(card.error(), TokenError(error::ReaderNotFound{"any"}));

    const auto waited = Clock::now();
    // With a wait, NoReader is still the answer, but only after the full second has passed.
    card = connect_token({.reader = std::nullopt, .wait = 1s});
    ASSERT_FALSE(card);
    EXPECT_EQ(card.error(), TokenError(error::NoReader{}));
    EXPECT_GE(Clock::now() - waited, 1s);
}

TEST(PcscWithoutService, MissingSocketIsNoPcscService) {
    testbed::Watchdog watchdog(testbed::HANG_LIMIT);
    // Points the PC/SC client at a socket path that does not exist, so no daemon is reachable.
    // Both listing and a connect that has time to wait report NoPcscService.
    ASSERT_EQ(setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pavon7/pcscd.comm", 1), 0);
    auto readers = list_readers();
    ASSERT_FALSE(readers);
    EXPECT_EQ(readers.error(), TokenError(error::NoPcscService{}));
    auto card = connect_token({.reader = std::nullopt, .wait = 1s});
    ASSERT_FALSE(card);
    EXPECT_EQ(card.error(), TokenError(error::NoPcscService{}));
}

TEST_F(PcscTest, ServiceStoppedIsNoPcscService) {
    bed_.insert(nfc_, plain_card(), 0);
    auto card = connect_token({});
    ASSERT_TRUE(card) << card.error().display();
    // Stopping the daemon after the connection is made turns both the open connection's transmit
    // and a new listing into NoPcscService.
    bed_.daemon().stop();

    auto reply = (*card)->transmit(Bytes{0x80, 0x56, 0x00, 0x00});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), TokenError(error::NoPcscService{}));
    auto readers = list_readers();
    ASSERT_FALSE(readers);
    EXPECT_EQ(readers.error(), TokenError(error::NoPcscService{}));
}

TEST_F(PcscTest, TokenTakenAwayDuringAnOperationIsTokenRemoved) {
    const Bytes command{0x80, 0x56, 0x00, 0x00};
    // During a command, and between two commands.
    for (const bool during_command : {true, false}) {
        auto& sim_card = bed_.insert(nfc_, plain_card(), 0);
        auto card = connect_token({.reader = std::nullopt, .wait = 2s});
        ASSERT_TRUE(card) << card.error().display();
        ASSERT_TRUE((*card)->transmit(command));

        if (during_command) {
            // withdraw_at_next_command takes the card away as the next command arrives, while
            // remove takes it away between commands. Either way both transmits after it fail with
            // TokenRemoved, so the error holds when repeated.
            sim_card.withdraw_at_next_command();
        } else {
            bed_.remove(nfc_, 0);
        }
        for (int i = 0; i < 2; ++i) {
            auto reply = (*card)->transmit(command);
            ASSERT_FALSE(reply) << to_hex(*reply);
            EXPECT_EQ(reply.error(), TokenError(error::TokenRemoved{})) << reply.error().display();
        }
        // Waits for the slot to read empty, so the next round's insert starts from a slot PC/SC
        // has seen emptied.
        bed_.wait_card_present(nfc_.slot(0), false);
    }
}

TEST_F(PcscTest, DroppingTheConnectionLeavesTheCardUnreset) {
    auto& sim_card = bed_.insert(nfc_, plain_card(), 0);
    auto card = connect_token({});
    ASSERT_TRUE(card) << card.error().display();
    ASSERT_TRUE((*card)->transmit(Bytes{0x80, 0x56, 0x00, 0x00}));
    const auto resets = sim_card.power_resets();
    // Resetting the pointer drops the connection. The card's power-reset count must stay the same,
    // and a new connect_token must then find the reader free.
    card->reset();
    EXPECT_EQ(sim_card.power_resets(), resets);
    // The reader is free again for the next operation.
    auto again = connect_token({});
    ASSERT_TRUE(again) << again.error().display();
}

TEST_F(PcscTest, ReaderRefusingTheCardFailsAtOnceDespiteTimeLeft) {
    // An ATR that offers no usable protocol: the reader holds a card but refuses to connect.
    bed_.insert(nfc_, std::make_shared<sim::StaticCard>(Bytes{0x12, 0x34}), 0);
    const auto start = Clock::now();
    auto card = connect_token({.reader = std::nullopt, .wait = 10s});
    ASSERT_FALSE(card);
    EXPECT_EQ(card.error(),
              TokenError(error::Pcsc{"PC/SC error: The requested protocols are incompatible with "
                                     "the protocol currently in use with the smart card"}));
    // The reader's refusal is a PC/SC error rather than a missing token, so connect_token reports
    // it without waiting out the 10 s; the 2 s bound checks this.
    EXPECT_LT(Clock::now() - start, 2s);
}

}  // namespace
}  // namespace pavon7
