/*
 * Tests authenticate and TokenSession against scripted replies, so each test fixes the exact
 * status words the token gives. Authentication sends a challenge request, then an external
 * authenticate built from the challenge. The tests check how each status word maps to an error,
 * when the session counts as authenticated, which commands reach the log, and that multi-command
 * operations stop at the first refusal.
 */
#include "pavon7/session.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "pavon7/commands.hpp"
#include "scripted_channel.hpp"

namespace pavon7 {
namespace {

using testing::ChannelLog;
using testing::hex;
using testing::scripted_connection;
using testing::text_bytes;

// Eight challenge bytes followed by status 90 00, a reply authenticate takes as a good challenge.
const Bytes kChallenge = hex("0102030405060708 90 00");

TEST(Authenticate, StatusOfExternalAuthenticateDecides) {
    struct Case {
        std::uint16_t sw;
        std::optional<TokenError> error;
    };
    // By these cases a 63xx status always gives WrongKey: for 63Cx the count is the low nibble
    // (63C4 gives 4), otherwise it is the whole low byte (6310 gives 16). 6983 means a blocked
    // key, and any other failure keeps its label and status word.
    const Case cases[] = {
        {0x9000, std::nullopt},
        {0x63C0, error::WrongKey{0}},
        {0x63C4, error::WrongKey{4}},
        {0x6300, error::WrongKey{0}},
        {0x6310, error::WrongKey{16}},
        {0x63FF, error::WrongKey{255}},
        {0x6983, error::KeyBlocked{}},
        {0x6A80, error::CommandFailed{LABEL_EXTERNAL_AUTHENTICATE, {0x6A80}}},
        {0x6982, error::CommandFailed{LABEL_EXTERNAL_AUTHENTICATE, {0x6982}}},
    };
    for (const auto& c : cases) {
        // The status word goes out high byte first, so 0x63C4 becomes the bytes 63 C4.
        const Bytes answer{static_cast<std::uint8_t>(c.sw >> 8), static_cast<std::uint8_t>(c.sw)};
        TokenSession session(
            scripted_connection(std::make_shared<ChannelLog>(), {kChallenge, answer}));
        auto result = authenticate(session, text_bytes("key"));
        EXPECT_EQ(session.is_authenticated(), !c.error) << c.sw;
        if (c.error) {
            ASSERT_FALSE(result) << c.sw;
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result) << c.sw;
        }
    }
    TokenSession session(
        scripted_connection(std::make_shared<ChannelLog>(), {kChallenge, hex("6A 80")}));
    EXPECT_EQ(authenticate(session, text_bytes("key")).error().display(),
              "EXTERNAL AUTHENTICATE failed: token returned SW 6A80 (incorrect data field)");
}

TEST(Authenticate, ChainWithoutItsOwnStatusWordDoesNotAuthenticate) {
    // The external authenticate answer ends in 61 00, and the third, empty reply is then read.
    // Having no status word, it fails as malformed, so the 90 00 inside the chained data never
    // counts as success.
    TokenSession session(scripted_connection(std::make_shared<ChannelLog>(),
                                             {kChallenge, hex("90 00 61 00"), hex("")}));
    auto result = authenticate(session, text_bytes("key"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "malformed response from token: short response ");
    EXPECT_FALSE(session.is_authenticated());
}

TEST(Authenticate, ChallengeProblemsStopBeforeExternalAuthenticate) {
    const auto challenge_of = [](std::size_t length) {
        Bytes reply(length, 0x42);
        reply.push_back(0x90);
        reply.push_back(0x00);
        return reply;
    };
    struct Case {
        Bytes reply;
        const char* text;
    };
    // Each reply here ends authenticate before the second command: a wrong length, a refusal, or a
    // multiple of eight too long to send. The data would be the challenge length plus 8 bytes, and
    // 248 + 8 = 256 does not fit one length byte.
    const Case cases[] = {
        {hex("01020304 9000"),
         "malformed response from token: unexpected challenge length 4 (expected 8 bytes)"},
        {hex("9000"),
         "malformed response from token: unexpected challenge length 0 (expected 8 bytes)"},
        {hex("6982"),
         "GET CHALLENGE failed: token returned SW 6982 (security status not satisfied "
         "(authentication required?))"},
        // Aligned, but its cryptogram would not fit one short command.
        {challenge_of(248),
         "malformed response from token: unexpected challenge length 248 (expected 8 bytes)"},
        {challenge_of(1016),
         "malformed response from token: unexpected challenge length 1016 (expected 8 bytes)"},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<ChannelLog>();
        TokenSession session(scripted_connection(log, {c.reply}));
        auto result = authenticate(session, text_bytes("key"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), c.text);
        // The log holds just the challenge request, so nothing was sent after the bad challenge.
        EXPECT_EQ(log->sent, std::vector<Bytes>{hex("80 4B 08 00 01 00")});
        EXPECT_FALSE(session.is_authenticated());
    }
    // Otherwise only the alignment is checked: 24 bytes go through as two cipher blocks, and
    // 232 bytes as the largest cryptogram a short command holds.
    for (const std::size_t length : {24u, 232u}) {
        auto log = std::make_shared<ChannelLog>();
        TokenSession session(scripted_connection(log, {challenge_of(length), hex("90 00")}));
        EXPECT_TRUE(authenticate(session, text_bytes("key"))) << length;
        // Five fixed bytes, plus the challenge length, plus 8: a 232-byte challenge gives 245
        // bytes, whose 240 data bytes still fit one length byte.
        EXPECT_EQ(log->sent.at(1).size(), 5u + length + 8u);
    }
}

TEST(Authenticate, RefusedSecondAttemptKeepsTheFirstKey) {
    auto log = std::make_shared<ChannelLog>();
    // The first authenticate succeeds, the second is refused with 63 C4, and the last 90 00
    // answers the display-timeout command.
    TokenSession session(scripted_connection(
        log, {kChallenge, hex("90 00"), kChallenge, hex("63 C4"), hex("90 00")}));
    ASSERT_TRUE(authenticate(session, text_bytes("first")));
    EXPECT_EQ(authenticate(session, text_bytes("second")).error(), TokenError(error::WrongKey{4}));
    ASSERT_TRUE(session.is_authenticated());
    ASSERT_TRUE(session.set_display_timeout(1));
    // The expected command is built with the first key, so a match shows the refused second key
    // did not replace it.
    const ApduCommand expected =
        build_display_timeout(SessionKey::from_customer_key(text_bytes("first")), 1);
    // Built the same way the channel receives commands: header, one length byte, then the data.
    Bytes wire(expected.header.begin(), expected.header.end());
    wire.push_back(static_cast<std::uint8_t>(expected.data.size()));
    wire.insert(wire.end(), expected.data.begin(), expected.data.end());
    EXPECT_EQ(log->sent.back(), wire);
}

TEST(TokenSession, EverySecuredOperationNeedsAuthentication) {
    const std::vector<std::pair<const char*, std::function<Status(TokenSession&)>>> operations = {
        {"set_config", [](TokenSession& s) { return s.set_config(0, {}); }},
        {"set_time", [](TokenSession& s) { return s.set_time(1); }},
        {"set_display_timeout", [](TokenSession& s) { return s.set_display_timeout(1); }},
        {"set_pin", [](TokenSession& s) { return s.set_pin("1234"); }},
        {"remove_pin", [](TokenSession& s) { return s.remove_pin(); }},
        {"set_seed", [](TokenSession& s) { return s.set_seed(0, Bytes(20, 1)); }},
        {"set_title", [](TokenSession& s) { return s.set_title(0, "Mail"); }},
        {"set_customer_key", [](TokenSession& s) { return s.set_customer_key(Bytes{1}); }},
    };
    for (const auto& [name, operation] : operations) {
        auto log = std::make_shared<ChannelLog>();
        // With an empty script and no fallback, any exchange would throw, so these operations must
        // fail before sending.
        TokenSession session(scripted_connection(log, {}));
        auto result = operation(session);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().display(), "not authenticated: call authenticate() first") << name;
        EXPECT_TRUE(log->sent.empty()) << name;
    }
}

TEST(TokenSession, MultiCommandOperationsStopAtTheFirstRefusal) {
    auto log = std::make_shared<ChannelLog>();
    // Replies in order: challenge, authentication success, ENABLE PIN refused, the first SET
    // CONFIG command refused, and the 90 00 that set_time uses.
    TokenSession session(scripted_connection(
        log, {kChallenge, hex("90 00"), hex("69 85"), hex("6A 80"), hex("90 00")}));
    ASSERT_TRUE(authenticate(session, text_bytes("key")));

    EXPECT_EQ(session.set_pin("1234").error(),
              TokenError(error::CommandFailed{LABEL_ENABLE_PIN, {0x6985}}));
    // The two authentication commands plus ENABLE PIN make three.
    EXPECT_EQ(log->sent.size(), 3u);  // no SET PIN

    EXPECT_EQ(session.set_config(1, {.digits = 6}).error(),
              TokenError(error::CommandFailed{LABEL_SET_CONFIG, {0x6A80}}));
    EXPECT_EQ(log->sent.size(), 4u);          // no second SET CONFIG
    EXPECT_TRUE(session.is_authenticated());  // a refusal does not end the session
    EXPECT_TRUE(session.set_time(5));
}

TEST(TokenSession, LabelsOfEachOperation) {
    struct Case {
        std::function<Status(TokenSession&)> operation;
        std::string_view label;
    };
    // Each script refuses the first command after authentication with 6988. set_pin is left out
    // because its first command carries LABEL_ENABLE_PIN, which is checked above.
    const Case cases[] = {
        {[](TokenSession& s) { return s.set_config(0, {}); }, LABEL_SET_CONFIG},
        {[](TokenSession& s) { return s.set_time(1); }, LABEL_SET_TIME},
        {[](TokenSession& s) { return s.set_display_timeout(1); }, LABEL_SET_DISPLAY_TIMEOUT},
        {[](TokenSession& s) { return s.remove_pin(); }, LABEL_REMOVE_PIN},
        {[](TokenSession& s) { return s.set_seed(0, Bytes(20, 1)); }, LABEL_SET_SEED},
        {[](TokenSession& s) { return s.set_title(0, "Mail"); }, LABEL_SET_TITLE},
        {[](TokenSession& s) { return s.set_customer_key(Bytes{1}); }, LABEL_SET_CUSTOMER_KEY},
    };
    for (const auto& c : cases) {
        TokenSession session(scripted_connection(std::make_shared<ChannelLog>(),
                                                 {kChallenge, hex("90 00"), hex("69 88")}));
        ASSERT_TRUE(authenticate(session, text_bytes("key")));
        auto result = c.operation(session);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), TokenError(error::CommandFailed{c.label, {0x6988}}));
    }
}

}  // namespace
}  // namespace pavon7
