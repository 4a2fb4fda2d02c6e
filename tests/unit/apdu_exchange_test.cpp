/*
 * Tests for sending commands to a card, run over a scripted connection that hands back queued
 * replies and records every command sent in a ChannelLog. transmit_short_apdu builds the wire form
 * of a command and splits the reply into data and status word, and send_command adds a demand for
 * status 9000 and names the failed command in its error. The connection's own transmit handles 6C
 * and 61 status replies by sending follow-up commands and joining the pieces, with a cap on the
 * chain length. The remaining tests cover releasing the connection and the TracingTransport
 * wrapper, which reports each exchange as one command and one assembled response.
 */
#include <gtest/gtest.h>

#include "pavon7/transport.hpp"
#include "scripted_channel.hpp"

namespace pavon7 {
namespace {

using testing::ChannelLog;
using testing::hex;
using testing::scripted_connection;

// A failed transmission from the card layer; the tests expect this TokenRemoved error to come back
// unchanged from send_command, transmit and the tracing wrapper.
Result<Bytes> pcsc_failure() {
    return std::unexpected(TokenError(error::TokenRemoved{}));
}

TEST(ShortApdu, EncodesHeaderLcAndDataWithoutLe) {
    struct Case {
        const char* header;
        const char* data;
        const char* wire;
    };
    // The wire form is the four header bytes, then, only when there is data, one length byte
    // followed by the data, with no Le byte; two data bytes "02 11" give header, 02, 02 11.
    const Case cases[] = {
        {"80 56 00 00", "", "80 56 00 00"},
        {"80 41 00 00", "02 11", "80 41 00 00 02 02 11"},
        {"84 D4 01 00", "81 03 1F 01 02 AA BB CC DD", "84 D4 01 00 09 81 03 1F 01 02 AA BB CC DD"},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<ChannelLog>();
        auto card = scripted_connection(log, {hex("90 00")});
        ApduCommand command;
        const Bytes header = hex(c.header);
        std::copy(header.begin(), header.end(), command.header.begin());
        command.data = hex(c.data);
        ASSERT_TRUE(transmit_short_apdu(*card, command)) << c.wire;
        ASSERT_EQ(log->sent.size(), 1u);
        EXPECT_EQ(log->sent[0], hex(c.wire));
    }
}

TEST(ShortApdu, LargestDataStillFits) {
    auto log = std::make_shared<ChannelLog>();
    auto card = scripted_connection(log, {hex("90 00")});
    const ApduCommand command{.data = Bytes(255, 0xAB), .header = {0x84, 0xC5, 0x01, 0x00}};
    ASSERT_TRUE(transmit_short_apdu(*card, command));
    // 255 is the largest length one byte can hold: 4 header bytes, the length byte 0xFF and 255
    // data bytes make 260.
    EXPECT_EQ(log->sent[0].size(), 4u + 1u + 255u);
    EXPECT_EQ(log->sent[0][4], 0xFF);
}

TEST(ShortApduDeathTest, DataOf256BytesIsAProgrammingError) {
    auto card = scripted_connection(std::make_shared<ChannelLog>(), {}, hex("90 00"));
    const ApduCommand command{.data = Bytes(256, 0x00), .header = {0x80, 0x41, 0x00, 0x00}};
    // 256 bytes cannot be written in the single length byte, so transmit_short_apdu aborts with
    // this message instead of returning an error.
    EXPECT_DEATH((void)transmit_short_apdu(*card, command), "short APDU data too long");
}

TEST(ShortApdu, SplitsReplyOrReportsShortOnes) {
    struct Case {
        const char* reply;
        const char* data;
        std::uint16_t sw;
        const char* error;  // display text, or null on success
    };
    // The last two reply bytes become sw and everything before them is data; a reply of one byte
    // or none has no status word and gives MalformedResponse, whose text ends with the reply in
    // hex (empty for an empty reply).
    const Case cases[] = {
        {"90 00", "", 0x9000, nullptr},
        {"01 02 03 6A 82", "01 02 03", 0x6A82, nullptr},
        {"90", "", 0, "malformed response from token: short response 90"},
        {"", "", 0, "malformed response from token: short response "},
    };
    const ApduCommand command{.data = {}, .header = {0x80, 0x56, 0x00, 0x00}};
    for (const auto& c : cases) {
        auto card = scripted_connection(std::make_shared<ChannelLog>(), {hex(c.reply)});
        auto response = transmit_short_apdu(*card, command);
        if (c.error) {
            ASSERT_FALSE(response) << c.reply;
            EXPECT_TRUE(response.error().is<error::MalformedResponse>());
            EXPECT_EQ(response.error().display(), c.error);
        } else {
            ASSERT_TRUE(response) << c.reply;
            EXPECT_EQ(response->data, hex(c.data));
            EXPECT_EQ(response->sw, StatusWord{c.sw});
        }
    }
}

TEST(SendCommand, DemandsSuccessAndNamesTheCommand) {
    const ApduCommand command{.data = {0x01}, .header = {0x84, 0xD5, 0x00, 0x01}};

    // send_command returns only the data, without the status bytes, when sw is 9000.
    auto ok = scripted_connection(std::make_shared<ChannelLog>(), {hex("AA 90 00")});
    auto data = send_command(*ok, "SET TITLE", command);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, hex("AA"));

    auto refused = scripted_connection(std::make_shared<ChannelLog>(), {hex("AA 6A 80")});
    // A status such as 6A80 becomes CommandFailed carrying the given command name and the status
    // word, and its display text adds a description of the status.
    auto failed = send_command(*refused, "SET TITLE", command);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), TokenError(error::CommandFailed{"SET TITLE", {0x6A80}}));
    EXPECT_EQ(failed.error().display(),
              "SET TITLE failed: token returned SW 6A80 (incorrect data field)");

    auto removed = scripted_connection(std::make_shared<ChannelLog>(), {pcsc_failure()});
    // A transmission error passes through send_command unchanged instead of being turned into
    // CommandFailed.
    EXPECT_EQ(send_command(*removed, "SET TITLE", command).error(),
              TokenError(error::TokenRemoved{}));
}

// What the card connection sends and returns for one command, byte for byte.
struct ExchangeCase {
    const char* name;
    const char* command;
    std::vector<const char*> replies;
    std::vector<const char*> expected_sent;
    const char* result;
};

// Sends the case's command over its scripted replies and checks what went to the card.
Result<Bytes> run_exchange(const ExchangeCase& c) {
    auto log = std::make_shared<ChannelLog>();
    std::deque<Result<Bytes>> replies;
    for (const char* r : c.replies) replies.push_back(hex(r));
    auto card = scripted_connection(log, std::move(replies));
    // Calls the connection's transmit directly, so the 6C and 61 handling checked here belongs to
    // the connection itself, not to send_command.
    auto reply = card->transmit(hex(c.command));
    std::vector<Bytes> expected_sent;
    for (const char* s : c.expected_sent) expected_sent.push_back(hex(s));
    // Comparing the whole log also catches any extra or missing follow-up command.
    EXPECT_EQ(log->sent, expected_sent);
    return reply;
}

TEST(CardConnection, CorrectsLeOnceAndFollowsMoreDataChains) {
    // A reply that is exactly "6C xx" makes the connection resend the command once with Le set to
    // xx, either appended or replacing the command's last byte when it ends in Le; a reply ending
    // "61 xx" keeps its data and sends "00 C0 00 00 xx", and the data of every piece is joined in
    // front of the final reply, e.g. "A1 A2 61 04" then "B1 B2 B3 B4 90 00" give "A1 A2 B1 B2 B3
    // B4 90 00".
    const ExchangeCase cases[] = {
        {"plain reply", "80 56 00 00", {"90 00"}, {"80 56 00 00"}, "90 00"},
        {"6C after header only: Le appended",
         "80 56 00 00",
         {"6C 08", "01 02 03 04 05 06 07 08 90 00"},
         {"80 56 00 00", "80 56 00 00 08"},
         "01 02 03 04 05 06 07 08 90 00"},
        {"6C after data: Le appended",
         "80 4B 08 00 01 00",
         {"6C 08", "C1 C2 C3 C4 C5 C6 C7 C8 90 00"},
         {"80 4B 08 00 01 00", "80 4B 08 00 01 00 08"},
         "C1 C2 C3 C4 C5 C6 C7 C8 90 00"},
        {"6C after a command ending in Le: Le replaced",
         "00 B0 00 00 00",
         {"6C 10", "90 00"},
         {"00 B0 00 00 00", "00 B0 00 00 10"},
         "90 00"},
        {"second 6C is not corrected again",
         "80 56 00 00",
         {"6C 08", "6C 04"},
         {"80 56 00 00", "80 56 00 00 08"},
         "6C 04"},
        {"6C inside a longer reply is not a correction",
         "80 56 00 00",
         {"01 6C 08"},
         {"80 56 00 00"},
         "01 6C 08"},
        {"61 without data, then the whole answer",
         "80 41 00 00 02 02 11",
         {"61 10", "D1 D2 D3 D4 D5 D6 D7 D8 D9 DA DB DC DD DE DF E0 90 00"},
         {"80 41 00 00 02 02 11", "00 C0 00 00 10"},
         "D1 D2 D3 D4 D5 D6 D7 D8 D9 DA DB DC DD DE DF E0 90 00"},
        {"data before 61 is kept in front",
         "80 41 00 00 02 02 11",
         {"A1 A2 61 04", "B1 B2 B3 B4 90 00"},
         {"80 41 00 00 02 02 11", "00 C0 00 00 04"},
         "A1 A2 B1 B2 B3 B4 90 00"},
        {"chain of three pieces ending in an error status",
         "80 41 00 00 02 02 11",
         {"A1 61 01", "B1 61 00", "C1 6A 80"},
         {"80 41 00 00 02 02 11", "00 C0 00 00 01", "00 C0 00 00 00"},
         "A1 B1 C1 6A 80"},
        {"6C then 61",
         "80 56 00 00",
         {"6C 02", "A1 61 01", "B1 90 00"},
         {"80 56 00 00", "80 56 00 00 02", "00 C0 00 00 01"},
         "A1 B1 90 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = run_exchange(c);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, hex(c.result));
    }
}

// A chain whose last reply holds no status word must not borrow one from the collected data.
TEST(CardConnection, ChainEndingInAShortReplyIsMalformed) {
    // Every case ends on a reply shorter than two bytes, so the chain has no status word; the
    // error is "short response " plus that last reply in hex, whatever data was collected before
    // it.
    const ExchangeCase cases[] = {
        {"data that looks like 9000, then nothing",
         "80 CE 00 00",
         {"90 00 61 00", ""},
         {"80 CE 00 00", "00 C0 00 00 00"},
         "short response "},
        {"one byte after data",
         "80 56 00 00",
         {"A1 61 01", "90"},
         {"80 56 00 00", "00 C0 00 00 01"},
         "short response 90"},
        {"nothing collected, then nothing",
         "80 56 00 00",
         {"61 02", ""},
         {"80 56 00 00", "00 C0 00 00 02"},
         "short response "},
        {"after a correction",
         "80 56 00 00",
         {"6C 04", "90 00 61 04", "00"},
         {"80 56 00 00", "80 56 00 00 04", "00 C0 00 00 04"},
         "short response 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = run_exchange(c);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), TokenError(error::MalformedResponse{c.result}));
    }
}

TEST(CardConnection, StopsAfter32GetResponses) {
    auto log = std::make_shared<ChannelLog>();
    // The third argument is the reply given once the queue is empty, so here every exchange
    // answers "AA 61 01" and the chain would never end by itself.
    auto card = scripted_connection(log, {}, hex("AA 61 01"));
    auto reply = card->transmit(hex("80 41 00 00 02 02 11"));
    ASSERT_TRUE(reply);
    // The first command plus 32 follow-ups: the connection stops at this cap even though the last
    // reply still asks for more.
    EXPECT_EQ(log->sent.size(), 1u + 32u);
    for (std::size_t i = 1; i < log->sent.size(); ++i)
        EXPECT_EQ(log->sent[i], hex("00 C0 00 00 01"));
    // 32 pieces collected, then the 33rd reply whole, still ending in 61 01.
    Bytes expected(33, 0xAA);
    expected.push_back(0x61);
    expected.push_back(0x01);
    EXPECT_EQ(*reply, expected);

    // With no data ahead of "61 01", the capped chain ends on status 6101, which send_command
    // reports as a failure like any other status that is not 9000.
    auto again = scripted_connection(std::make_shared<ChannelLog>(), {}, hex("61 01"));
    auto failed = send_command(*again, "GET INFO",
                               {.data = {0x02, 0x11}, .header = {0x80, 0x41, 0x00, 0x00}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "GET INFO failed: token returned SW 6101 (unexpected status)");
}

TEST(CardConnection, FailuresInsideTheExchangeDropCollectedData) {
    // A failure at the first send, after a 6C correction and in the middle of a 61 chain: each
    // gives only the transmission error, with no partial reply.
    const std::vector<std::deque<Result<Bytes>>> scripts = {
        {pcsc_failure()},
        {hex("6C 08"), pcsc_failure()},
        {hex("A1 61 01"), pcsc_failure()},
    };
    for (const auto& script : scripts) {
        auto card = scripted_connection(std::make_shared<ChannelLog>(), script);
        auto reply = card->transmit(hex("80 56 00 00"));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), TokenError(error::TokenRemoved{}));
    }
}

TEST(CardConnection, ReleaseDisconnectsAndLaterTransmitsTouchNothing) {
    auto log = std::make_shared<ChannelLog>();
    auto card = scripted_connection(log, {hex("90 00")});
    EXPECT_EQ(card->reader(), "Scripted Reader");
    EXPECT_EQ(card->atr(), hex("3B 00"));
    // release destroys the scripted channel at once instead of waiting for the connection object
    // to be dropped.
    card->release();
    EXPECT_TRUE(log->destroyed);
    EXPECT_TRUE(card->released());
    // Once released, transmit fails with TokenRemoved and sends nothing at all, as the empty log
    // shows.
    auto reply = card->transmit(hex("80 56 00 00"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), TokenError(error::TokenRemoved{}));
    EXPECT_TRUE(log->sent.empty());
    card->release();  // twice is harmless
}

TEST(CardConnection, DroppingTheConnectionDisconnects) {
    auto log = std::make_shared<ChannelLog>();
    { auto card = scripted_connection(log, {}); }
    EXPECT_TRUE(log->destroyed);
}

TEST(TracingTransport, ReportsOneCommandAndOneAssembledResponse) {
    struct Case {
        const char* name;
        std::deque<Result<Bytes>> replies;
        std::vector<TraceEvent> events;
        bool ok;
    };
    // A vector rather than a const array, because each case's replies are moved into its
    // connection below.
    std::vector<Case> cases;
    cases.push_back({"plain",
                     {hex("01 0A 90 00")},
                     {trace::CommandSent{"80410000020211"}, trace::ResponseReceived{"010A9000"}},
                     true});
    cases.push_back(
        {"61xx chain",
         {hex("A1 A2 61 02"), hex("B1 B2 90 00")},
         {trace::CommandSent{"80410000020211"}, trace::ResponseReceived{"A1A2B1B29000"}},
         true});
    cases.push_back(
        {"failed transmission", {pcsc_failure()}, {trace::CommandSent{"80410000020211"}}, false});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TraceEvent> events;
        TracingTransport tracing(
            scripted_connection(std::make_shared<ChannelLog>(), std::move(c.replies)),
            [&events](TraceEvent e) { events.push_back(std::move(e)); });
        auto reply = tracing.transmit(hex("80 41 00 00 02 02 11"));
        EXPECT_EQ(reply.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(reply.error(), TokenError(error::TokenRemoved{}));
        }
        EXPECT_EQ(events, c.events);
    }
}

TEST(TracingTransport, ReleasesTheCardBeforeTheCallback) {
    auto log = std::make_shared<ChannelLog>();
    struct Probe {
        std::shared_ptr<ChannelLog> log;
        bool* card_gone_first;
        ~Probe() {
            // Records whether the channel was already gone at the moment Probe is destroyed.
            if (log) *card_gone_first = log->destroyed;
        }
    };
    bool card_gone_first = false;
    {
        auto probe = std::make_shared<Probe>(Probe{log, &card_gone_first});
        TracingTransport tracing(scripted_connection(log, {}), [probe](TraceEvent) {});
        // After this reset the lambda's copy is the only owner, so Probe dies with the callback;
        // the test therefore passes only if TracingTransport destroys its card before its
        // callback.
        probe.reset();
        // inner() reaches the wrapped connection, which is still alive here.
        EXPECT_EQ(tracing.inner().reader(), "Scripted Reader");
    }
    EXPECT_TRUE(card_gone_first);
}

}  // namespace
}  // namespace pavon7
