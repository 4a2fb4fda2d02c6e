// The emulated token itself: its refusals, fault injection and state handling.

#include "pavon7/emu/emulated_token.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "pavon7/commands.hpp"
#include "pavon7/emu/emulated_card_channel.hpp"
#include "pavon7/session.hpp"
#include "scripted_channel.hpp"

namespace pavon7 {
namespace {

using emu::Confirmation;
using emu::EmulatedToken;
using testing::hex;
using testing::text_bytes;
using testing::wire;

// Reads the status word from the last two bytes and returns 0 for replies too short to have one.
std::uint16_t sw_of(const Bytes& reply) {
    if (reply.size() < 2) return 0;
    return static_cast<std::uint16_t>((reply[reply.size() - 2] << 8) | reply.back());
}

TEST(EmulatedToken, AtrOffersT1WithValidCheckByte) {
    const EmulatedToken token;
    const Bytes atr = token.atr();
    // The ATR must be 13 bytes long, and the XOR of every byte after the first must be zero, so
    // its last byte balances the others.
    ASSERT_EQ(atr.size(), 13u);
    EXPECT_EQ(Bytes(atr.begin(), atr.begin() + 4), hex("3B 88 80 01"));
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    EXPECT_EQ(check, 0);
}

TEST(EmulatedToken, RefusesMalformedOrUnauthenticatedCommands) {
    struct Case {
        const char* name;
        const char* command;
        std::uint16_t sw;
    };
    // Each row pairs a raw command with its refusal status. A secured INS sent under class 80 gets
    // the same 6982 as a secured command sent before authentication. An Lc larger than the data,
    // or data on a header-only command, gets 6700.
    const Case cases[] = {
        {"secured without authentication", "84 D4 01 00 09 81031F0102 00000000", 0x6982},
        {"secured INS in plain class", "80 D4 01 00 05 81031F0102", 0x6982},
        {"unknown class", "00 A4 04 00", 0x6E00},
        {"unknown INS", "80 99 00 00", 0x6D00},
        {"unknown secured INS", "84 99 00 00 04 00000000", 0x6D00},
        {"GET RESPONSE without waiting data", "00 C0 00 00 10", 0x6985},
        {"EXTERNAL AUTHENTICATE without challenge",
         "80 CE 00 00 10 00000000000000000000000000000000", 0x6985},
        {"short cryptogram", "80 CE 00 00 08 0000000000000000", 0x6700},
        {"GET INFO with other data", "80 41 00 00 02 02 12", 0x6A80},
        {"GET INFO with P1", "80 41 01 00 02 02 11", 0x6A86},
        {"GET CHALLENGE with other data", "80 4B 08 00 01 01", 0x6A80},
        {"three bytes", "80 41 00", 0x6700},
        {"Lc larger than the data", "80 41 00 00 05 02 11", 0x6700},
        {"FACTORY RESET with data", "80 56 00 00 01 00", 0x6700},
    };
    // One token runs every case in order, so each refusal must leave it able to judge the next
    // case on its own. Afterwards no confirmation may be pending.
    EmulatedToken token;
    for (const auto& c : cases) EXPECT_EQ(sw_of(token.process(hex(c.command))), c.sw) << c.name;
    EXPECT_EQ(token.pending_confirmation(), Confirmation::None);
}

// Authenticates a session over a connection to token_. The helpers build raw secured commands
// under the same key derived from the factory customer key, so their MACs verify.
class AuthenticatedToken : public ::testing::Test {
  protected:
    void SetUp() override {
        // The member initializers have already created token_ and key_ by the time SetUp runs.
        session_ = std::make_unique<TokenSession>(emu::connect_emulated(token_));
        ASSERT_TRUE(authenticate(*session_, text_bytes(FACTORY_CUSTOMER_KEY)));
    }
    // Calls the token's process directly, bypassing the session and its connection, so malformed
    // commands reach the token exactly as built.
    Bytes send(const ApduCommand& command) { return token_->process(wire(command)); }
    ApduCommand secured(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, Bytes payload) {
        return wrap_secure_command(key_, ins, p1, p2, std::move(payload));
    }
    // Uses pad_block, not pad_seed, so an aligned plaintext ending like padding goes out with
    // nothing added.
    Bytes encrypted(ByteView plain) { return sm4_ecb_encrypt(key_, pad_block(plain)); }

    std::shared_ptr<EmulatedToken> token_ = std::make_shared<EmulatedToken>();
    std::unique_ptr<TokenSession> session_;
    SessionKey key_ = SessionKey::from_customer_key(text_bytes(FACTORY_CUSTOMER_KEY));
};

TEST_F(AuthenticatedToken, RefusesBadSecuredCommandsAndAppliesNothing) {
    struct Case {
        const char* name;
        ApduCommand command;
        std::uint16_t sw;
    };
    // Flips the lowest bit of the MAC's last byte.
    ApduCommand bad_mac = build_display_timeout(key_, 2);
    bad_mac.data.back() ^= 0x01;
    const SessionKey other = SessionKey::from_customer_key(text_bytes("other"));
    // MAC failures give 6988, wrong lengths 6700, bad content 6A80 and bad P1 or P2 6A86. Profiles
    // from 10 up are refused, as is a clock for profile 1. PINs of 9 digits or with a letter are
    // refused, and so are titles with a blank or of 13 characters, and 64-byte seeds. Key blocks
    // of 16 or 48 bytes are length errors, and a key block must start with 00.
    const Case cases[] = {
        {"MAC bit flipped", bad_mac, 0x6988},
        {"MAC under another key", build_display_timeout(other, 2), 0x6988},
        {"payload tampered",
         [&] {
             ApduCommand c = build_display_timeout(key_, 2);
             // Byte 4 is the timeout value in 81 03 1F 01 02, so the MAC no longer matches the
             // payload.
             c.data[4] = 3;
             return c;
         }(),
         0x6988},
        {"no room for a MAC", {.data = {0x00, 0x00}, .header = {0x84, 0xD4, 0x01, 0x00}}, 0x6700},
        {"inner length wrong", secured(0xD4, 1, 0, hex("81 04 1F 01 02")), 0x6A80},
        {"unknown tag", secured(0xD4, 1, 0, hex("81 03 1E 01 02")), 0x6A80},
        {"display timeout code 4", secured(0xD4, 1, 0, hex("81 03 1F 01 04")), 0x6A80},
        {"tag repeated", secured(0xD4, 1, 0, hex("81 06 1F 01 01 1F 01 02")), 0x6A80},
        {"empty template", secured(0xD4, 1, 0, hex("81 00")), 0x6A80},
        {"other template", secured(0xD4, 1, 0, hex("82 03 1F 01 01")), 0x6A80},
        {"PIN switch 2", secured(0xD4, 1, 0, hex("81 03 2C 01 02")), 0x6A80},
        {"clock of 3 bytes", secured(0xD4, 1, 0, hex("81 05 0F 03 00 00 01")), 0x6A80},
        {"element cut short", secured(0xD4, 1, 0, hex("81 04 1F 01 01 0F")), 0x6A80},
        {"7 digits", secured(0xD4, 1, 2, build_config_tlv({.digits = 7}, 0x0B, 7)), 0x6A80},
        {"45-second step", secured(0xD4, 1, 2, build_config_tlv({}, 0x0D, 45)), 0x6A80},
        {"algorithm 3", secured(0xD4, 1, 2, hex("81 08 86 06 0A 01 03 0B 01 06")), 0x6A80},
        {"profile 10", secured(0xD4, 1, 10, build_config_tlv({}, 0x0B, 6)), 0x6A86},
        {"clock for profile 1", secured(0xD4, 1, 1, hex("81 06 0F 04 00 00 00 01")), 0x6A86},
        {"configure with P1 2", secured(0xD4, 2, 0, hex("81 03 1F 01 01")), 0x6A86},
        {"PIN of 9 digits", secured(0xE0, 0, 0, encrypted(text_bytes("123456789"))), 0x6A80},
        {"PIN with a letter", secured(0xE0, 0, 0, encrypted(text_bytes("12a4"))), 0x6A80},
        {"PIN without padding", secured(0xE0, 0, 0, encrypted(text_bytes("1234567812345678"))),
         0x6A80},
        {"PIN of one padding block",
         secured(0xE0, 0, 0, sm4_ecb_encrypt(key_, hex("80 000000000000000000000000000000"))),
         0x6A80},
        {"PIN not ASCII digits", secured(0xE0, 0, 0, encrypted(hex("80"))), 0x6A80},
        {"PIN not whole blocks", secured(0xE0, 0, 0, Bytes(15, 0)), 0x6700},
        {"PIN with P2", secured(0xE0, 0, 1, encrypted(text_bytes("1234"))), 0x6A86},
        {"title with a blank", secured(0xD5, 0, 1, encrypted(text_bytes("My Mail"))), 0x6A80},
        {"title of 13", secured(0xD5, 0, 1, encrypted(text_bytes("ABCDEFGHIJKLM"))), 0x6A80},
        {"title for profile 10", secured(0xD5, 0, 10, encrypted(text_bytes("Mail"))), 0x6A86},
        {"seed of 64", secured(0xC5, 1, 0, encrypted(Bytes(64, 0x11))), 0x6A80},
        {"seed for profile 10", secured(0xC5, 1, 10, encrypted(Bytes(20, 0x11))), 0x6A86},
        {"key block not starting 00",
         secured(0xD7, 0, 0, encrypted(hex("01 00112233445566778899AABBCCDDEEFF"))), 0x6A80},
        {"key block of 16", secured(0xD7, 0, 0, encrypted(Bytes(16, 0))), 0x6700},
        {"key block of 48", secured(0xD7, 0, 0, encrypted(Bytes(47, 0))), 0x6700},
    };
    for (const auto& c : cases) EXPECT_EQ(sw_of(send(c.command)), c.sw) << c.name;

    // After all these refusals the token must still hold its defaults: timeout code 1, untouched
    // profiles, no pending confirmation and the factory key.
    EXPECT_EQ(token_->display_timeout(), 1);
    for (std::size_t i = 0; i < EmulatedToken::PROFILE_COUNT; ++i) {
        EXPECT_EQ(token_->profile(i), emu::ProfileState{}) << i;
    }
    EXPECT_EQ(token_->pending_confirmation(), Confirmation::None);
    EXPECT_TRUE(token_->customer_key_is(text_bytes(FACTORY_CUSTOMER_KEY)));
    EXPECT_TRUE(token_->authenticated());  // refusals do not end the session
}

TEST_F(AuthenticatedToken, ConfigurationCommandsAreToldApartByContent) {
    // Each label names one session operation. Set time and display timeout both travel as secured
    // D4 commands, so a fault injected by label must tell commands apart by more than their INS.
    const std::vector<std::pair<std::string_view, std::function<Status(TokenSession&)>>> ops = {
        {LABEL_SET_CONFIG, [](TokenSession& s) { return s.set_config(0, {.digits = 6}); }},
        {LABEL_SET_TIME, [](TokenSession& s) { return s.set_time(10); }},
        {LABEL_SET_DISPLAY_TIMEOUT, [](TokenSession& s) { return s.set_display_timeout(0); }},
        {LABEL_ENABLE_PIN, [](TokenSession& s) { return s.set_pin("12"); }},
        {LABEL_REMOVE_PIN, [](TokenSession& s) { return s.remove_pin(); }},
    };
    for (const auto& [faulty, unused] : ops) {
        // A label fault without a count persists, so the previous round's fault is cleared before
        // the next one is injected.
        token_->clear_faults();
        token_->inject_status(faulty, 0x6F00);
        for (const auto& [label, operation] : ops) {
            // Every operation runs on the same session. Only the one under the injected label may
            // fail, and it must report 6F00 under that label.
            auto result = operation(*session_);
            if (label == faulty) {
                ASSERT_FALSE(result) << faulty;
                EXPECT_EQ(result.error(), TokenError(error::CommandFailed{label, {0x6F00}}));
            } else {
                EXPECT_TRUE(result) << "fault on " << faulty << " hit " << label;
            }
        }
    }
}

TEST_F(AuthenticatedToken, SeedEndingLikePaddingLosesItsTailUnlessAZeroByteFollows) {
    // Sent unpadded, a 32-byte seed ending in 80 00 00 cannot be told from a padded 29-byte
    // one; the token strips it (documented in the emulator).
    Bytes seed(32, 0x00);
    // 29 bytes of 42, then 80 and two zeros: an aligned 32-byte seed that ends like padding.
    std::fill_n(seed.begin(), 29, 0x42);
    seed[29] = 0x80;
    // pad_block adds nothing to an aligned seed, so the token treats 80 00 00 as padding and keeps
    // only 29 bytes.
    ASSERT_EQ(sw_of(send(secured(0xC5, 1, 0, encrypted(seed)))), 0x9000);
    EXPECT_EQ(token_->profile(0).seed, Bytes(29, 0x42));

    // The library sends it with one more zero byte, which the token keeps.
    ASSERT_TRUE(session_->set_seed(1, seed));
    Bytes kept = seed;
    kept.push_back(0x00);
    EXPECT_EQ(token_->profile(1).seed, kept);
}

TEST(EmulatedTokenFaults, InjectedRepliesReachTheCaller) {
    auto token = std::make_shared<EmulatedToken>();
    TokenSession session(emu::connect_emulated(token));

    // Faults can be keyed by INS (0x41 here) or by label. The count 1 limits this fault to a
    // single exchange.
    token->inject_status(0x41, 0x6D00, 1);
    EXPECT_EQ(get_info(session.transport()).error().display(),
              "GET INFO failed: token returned SW 6D00 (instruction not supported)");
    EXPECT_TRUE(get_info(session.transport()));  // only once

    // A reply of fewer than two bytes has no status word and is reported as a short response
    // followed by its hex dump.
    token->inject_reply("GET INFO", {0x90}, 1);
    EXPECT_EQ(get_info(session.transport()).error().display(),
              "malformed response from token: short response 90");
    token->inject_reply("GET INFO", {}, 1);
    EXPECT_EQ(get_info(session.transport()).error().display(),
              "malformed response from token: short response ");

    token->set_serial("AB");
    token->set_clock(0x01020304);
    // With the 2-byte serial the full reply needs 4 + 2 + 6 = 12 bytes, so cutting it to 11 leaves
    // the clock one byte short.
    token->set_info_truncation(11);
    const std::string text = get_info(session.transport()).error().display();
    EXPECT_TRUE(
        text.starts_with("malformed response from token: GET INFO: truncated time (021108024142"))
        << text;
    // Truncation stays in force until reset, so it is switched off before further exchanges.
    token->set_info_truncation(std::nullopt);

    ASSERT_TRUE(authenticate(session, text_bytes(FACTORY_CUSTOMER_KEY)));
    // With no count, the fault hits every SET SEED until clear_faults, as the two identical
    // failures show.
    token->inject_status("SET SEED", 0x6A80);
    EXPECT_EQ(session.set_seed(0, Bytes(20, 1)).error().display(),
              "SET SEED failed: token returned SW 6A80 (incorrect data field)");
    EXPECT_EQ(session.set_seed(0, Bytes(20, 1)).error().display(),
              "SET SEED failed: token returned SW 6A80 (incorrect data field)");
    token->clear_faults();
    EXPECT_TRUE(session.set_seed(0, Bytes(20, 1)));
}

TEST(EmulatedTokenFaults, ChainsAndLeCorrectionRunThroughTheConnection) {
    struct Case {
        const char* name;
        std::size_t chunk;
        bool exact_le;
        std::vector<const char*> expected_in_log;
    };
    // Chunk sizes show up in the token's log as GET RESPONSE commands with that Le. Exact-Le cases
    // must log the commands with an Le byte appended, 1A for GET INFO and 08 for GET CHALLENGE.
    // Either way the session must still see whole replies.
    const Case cases[] = {
        {"chunks of 5", 5, false, {"00 C0 00 00 05"}},
        {"chunks of 1", 1, false, {"00 C0 00 00 01"}},
        {"exact Le", 0, true, {"80 41 00 00 02 02 11 1A", "80 4B 08 00 01 00 08"}},
        {"both", 3, true, {"80 4B 08 00 01 00 08", "00 C0 00 00 03"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto token = std::make_shared<EmulatedToken>();
        token->set_chunk_size(c.chunk);
        token->set_demand_exact_le(c.exact_le);
        std::vector<TraceEvent> events;
        // The tracing transport wraps the connection, so it records two events for each
        // session-level exchange. GET RESPONSE chains and commands re-sent with an Le stay below
        // it.
        TokenSession session(std::make_unique<TracingTransport>(
            emu::connect_emulated(token), [&](TraceEvent e) { events.push_back(std::move(e)); }));
        auto info = get_info(session.transport());
        ASSERT_TRUE(info) << info.error().display();
        EXPECT_EQ(info->serial, token->serial());
        ASSERT_TRUE(authenticate(session, text_bytes(FACTORY_CUSTOMER_KEY)));
        ASSERT_TRUE(session.set_seed(2, Bytes(20, 7)));
        EXPECT_EQ(token->profile(2).seed, Bytes(20, 7));

        EXPECT_EQ(events.size(), 2u * 4u);  // GET INFO, GET CHALLENGE, EXT AUTH, SET SEED
        const auto log = token->commands_received();
        // The token's own log holds more than the four commands because of the extra GET RESPONSE
        // or re-sent commands.
        EXPECT_GT(log.size(), 4u);
        for (const char* expected : c.expected_in_log) {
            EXPECT_NE(std::find(log.begin(), log.end(), hex(expected)), log.end()) << expected;
        }
    }
}

TEST(EmulatedTokenState, PowerResetDropsVolatileStateOnly) {
    auto token = std::make_shared<EmulatedToken>();
    token->set_chunk_size(4);
    // Chunk size 4 makes GET INFO answer 61xx and hold the rest for GET RESPONSE. After
    // power_reset the held data is gone (6985), while the pending factory reset confirmation
    // survives.
    EXPECT_EQ(sw_of(token->process(hex("80 41 00 00 02 02 11"))) >> 8, 0x61);
    token->process(hex("80 56 00 00"));
    token->power_reset();
    EXPECT_EQ(sw_of(token->process(hex("00 C0 00 00 04"))), 0x6985);
    EXPECT_EQ(token->pending_confirmation(), Confirmation::FactoryReset);

    {
        // The inner scope ends this session before the next connection is made.
        TokenSession session(emu::connect_emulated(token));
        ASSERT_TRUE(authenticate(session, text_bytes(FACTORY_CUSTOMER_KEY)));
        EXPECT_TRUE(token->authenticated());
    }
    TokenSession next(emu::connect_emulated(token));  // a new connection powers up afresh
    EXPECT_FALSE(token->authenticated());
}

TEST(EmulatedTokenState, LastAttemptBlocksAndAChallengeServesOnce) {
    auto token = std::make_shared<EmulatedToken>();
    // With one attempt left, a wrong key reports 0 remaining and blocks the key; after that even
    // the factory key gets KeyBlocked.
    token->set_attempts_left(1);
    TokenSession session(emu::connect_emulated(token));
    EXPECT_EQ(authenticate(session, hex("00")).error(), TokenError(error::WrongKey{0}));
    EXPECT_TRUE(token->key_blocked());
    EXPECT_EQ(authenticate(session, text_bytes(FACTORY_CUSTOMER_KEY)).error(),
              TokenError(error::KeyBlocked{}));

    EmulatedToken fresh;
    const Bytes challenge = fresh.process(hex("80 4B 08 00 01 00"));
    // The 8-byte challenge plus a 2-byte status word gives 10 bytes.
    ASSERT_EQ(challenge.size(), 10u);
    EXPECT_NE(fresh.process(hex("80 4B 08 00 01 00")), challenge);  // fresh every time
    // A zero cryptogram is wrong for the pending challenge. The second try gets 6985 because the
    // first attempt used up the challenge.
    EXPECT_EQ(sw_of(fresh.process(hex("80 CE 00 00 10 00000000000000000000000000000000"))), 0x63C4);
    EXPECT_EQ(sw_of(fresh.process(hex("80 CE 00 00 10 00000000000000000000000000000000"))), 0x6985);
}

TEST(EmulatedTokenState, InspectionWhileAnotherThreadExchanges) {
    auto token = std::make_shared<EmulatedToken>();
    // One thread exchanges GET INFO while the main thread switches the serial and reads profiles,
    // clock and command log, and every reply must still end in 90 00. The worker records failures
    // with ADD_FAILURE, which does not return from the lambda.
    std::thread reader_side([token] {
        for (int i = 0; i < 500; ++i) {
            const Bytes reply = token->process(hex("80 41 00 00 02 02 11"));
            if (sw_of(reply) != 0x9000) ADD_FAILURE() << to_hex(reply);
        }
    });
    for (int i = 0; i < 500; ++i) {
        // Alternates between a 16-byte and a 2-byte serial, so the GET INFO reply changes length
        // while the other thread is reading it.
        token->set_serial(i % 2 ? "8266586100000001" : "AB");
        (void)token->profile(static_cast<std::size_t>(i) % EmulatedToken::PROFILE_COUNT);
        (void)token->clock();
        (void)token->commands_received();
    }
    reader_side.join();
}

}  // namespace
}  // namespace pavon7
