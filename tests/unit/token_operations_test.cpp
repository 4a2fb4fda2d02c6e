// Every session operation against the emulated token, checking what the token stored.

#include <gtest/gtest.h>

#include "pavon7/commands.hpp"
#include "pavon7/emu/emulated_card_channel.hpp"
#include "pavon7/emu/emulated_token.hpp"
#include "pavon7/session.hpp"
#include "scripted_channel.hpp"

namespace pavon7 {
namespace {

using emu::Confirmation;
using emu::EmulatedToken;
using testing::hex;
using testing::text_bytes;

// The key a fresh emulated token accepts, taken as the bytes of FACTORY_CUSTOMER_KEY.
ByteView factory_key() {
    return text_bytes(FACTORY_CUSTOMER_KEY);
}

// Each test gets one emulated token, and every session opens its own connection to it. What one
// session stores is therefore checked on the token itself or through a later session.
class TokenOperations : public ::testing::Test {
  protected:
    // A new connection, as each operation of the programs makes.
    TokenSession open() { return TokenSession(emu::connect_emulated(token_)); }
    // EXPECT rather than ASSERT: a failure is recorded but the session is still returned. The
    // error text is built only when the check fails.
    TokenSession open_authenticated(ByteView key = factory_key()) {
        TokenSession session = open();
        auto result = authenticate(session, key);
        EXPECT_TRUE(result) << result.error().display();
        return session;
    }

    // Shared with every connection open() makes, so the token's state outlives each session.
    std::shared_ptr<EmulatedToken> token_ = std::make_shared<EmulatedToken>();
};

TEST_F(TokenOperations, GetInfoReadsSerialAndRunningClock) {
    token_->set_clock(1'700'000'000);
    TokenSession session = open();
    auto info = get_info(session.transport());
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->serial, token_->serial());
    EXPECT_TRUE(has_model_prefix(info->serial));
    // The token's clock keeps running after set_clock, so the time read may be a few seconds
    // later; up to 5 are allowed.
    EXPECT_GE(info->time, 1'700'000'000u);
    EXPECT_LE(info->time, 1'700'000'005u);

    // The serial can be set as raw bytes or as text, and a ten-digit text serial has no model
    // prefix.
    token_->set_serial_bytes(hex("3832363635383631 000000"));
    EXPECT_EQ(get_info(session.transport())->serial, "82665861");
    token_->set_serial("1234567890");
    EXPECT_FALSE(has_model_prefix(get_info(session.transport())->serial));
}

TEST_F(TokenOperations, SetConfigStoresProfileSettingsClockAndTimeout) {
    TokenSession session = open_authenticated();
    const ProfileConfig config{.time = 1'800'000'000,
                               .digits = 8,
                               .display_timeout = 2,
                               .algorithm = Algorithm::Sha256,
                               .step60 = true};
    // Profile 3 stores Sha256 as 2 and step60 as a 60-second step, while the clock and display
    // timeout apply to the whole token.
    ASSERT_TRUE(session.set_config(3, config));
    const emu::ProfileState stored = token_->profile(3);
    EXPECT_EQ(stored.algorithm, 2);
    EXPECT_EQ(stored.digits, 8);
    EXPECT_EQ(stored.step_seconds, 60);
    EXPECT_EQ(token_->display_timeout(), 2);
    // The unsigned difference also catches a clock behind the set time, since that wraps to a huge
    // value.
    EXPECT_LE(token_->clock() - 1'800'000'000u, 5u);
    EXPECT_EQ(token_->profile(2), emu::ProfileState{});  // other profiles untouched

    // Fields left out take their defaults: step60 false stores a 30-second step, and the default
    // algorithm is stored as 1.
    ASSERT_TRUE(session.set_config(9, {.time = 5, .digits = 4, .display_timeout = 0}));
    EXPECT_EQ(token_->profile(9).digits, 4);
    EXPECT_EQ(token_->profile(9).step_seconds, 30);
    EXPECT_EQ(token_->profile(9).algorithm, 1);
    EXPECT_EQ(token_->display_timeout(), 0);
}

TEST_F(TokenOperations, FirstSetConfigStaysWhenTheSecondIsRefused) {
    TokenSession session = open_authenticated();
    // The library checks no ranges: 7 digits reach the token, which refuses them.
    auto result = session.set_config(1, {.time = 100, .digits = 7, .step60 = true});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "SET CONFIG failed: token returned SW 6A80 (incorrect data field)");
    // The first command's 60-second step stays while the digits keep the 6 they had, so a refused
    // later command undoes nothing.
    EXPECT_EQ(token_->profile(1).step_seconds, 60);
    EXPECT_EQ(token_->profile(1).digits, 6);
}

TEST_F(TokenOperations, SetTimeAndDisplayTimeout) {
    TokenSession session = open_authenticated();
    ASSERT_TRUE(session.set_time(0xFFFFFFF0));
    EXPECT_GE(token_->clock(), 0xFFFFFFF0u);
    for (std::uint8_t code : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
        ASSERT_TRUE(session.set_display_timeout(code));
        EXPECT_EQ(token_->display_timeout(), code);
    }
}

TEST_F(TokenOperations, SeedsOfEveryLengthClassArriveIntact) {
    TokenSession session = open_authenticated();
    struct Case {
        std::uint8_t profile;
        std::size_t length;
    };
    // Lengths on both sides of 16, 32 and 48, from 1 byte up to 63.
    for (const auto& [profile, length] : {Case{0, 1}, Case{1, 15}, Case{2, 16}, Case{3, 20},
                                          Case{4, 32}, Case{5, 33}, Case{6, 48}, Case{7, 63}}) {
        Bytes seed(length);
        // Because 7 and 256 share no factor, every position gets a different byte, so a shifted or
        // reordered seed would not match.
        for (std::size_t i = 0; i < length; ++i) seed[i] = static_cast<std::uint8_t>(0x31 + i * 7);
        ASSERT_TRUE(session.set_seed(profile, seed)) << length;
        EXPECT_EQ(token_->profile(profile).seed, seed) << length;
    }
    // Seeds with bytes the padding is made of.
    const Bytes tricky = hex("80 00 00 80 00");
    ASSERT_TRUE(session.set_seed(8, tricky));
    EXPECT_EQ(token_->profile(8).seed, tricky);
}

TEST_F(TokenOperations, TitleIsStored) {
    TokenSession session = open_authenticated();
    ASSERT_TRUE(session.set_title(4, "Mail2"));
    // Profile 0's title has twelve characters and is stored whole.
    ASSERT_TRUE(session.set_title(0, "ABCDEFGHIJ12"));
    EXPECT_EQ(token_->profile(4).title, "Mail2");
    EXPECT_EQ(token_->profile(0).title, "ABCDEFGHIJ12");
}

TEST_F(TokenOperations, PinChangesWaitForTheZeroKey) {
    TokenSession session = open_authenticated();
    // Setting the PIN only queues a confirmation; press_zero applies it and returns which
    // confirmation it applied.
    ASSERT_TRUE(session.set_pin("12345678"));
    EXPECT_FALSE(token_->pin_enabled());
    EXPECT_EQ(token_->pending_confirmation(), Confirmation::SetPin);
    EXPECT_EQ(token_->press_zero(), Confirmation::SetPin);
    EXPECT_TRUE(token_->pin_enabled());
    EXPECT_EQ(token_->pin(), "12345678");

    ASSERT_TRUE(session.set_pin("7"));
    token_->press_zero();
    EXPECT_EQ(token_->pin(), "7");

    ASSERT_TRUE(session.remove_pin());
    EXPECT_TRUE(token_->pin_enabled());
    EXPECT_EQ(token_->press_zero(), Confirmation::RemovePin);
    EXPECT_FALSE(token_->pin_enabled());
    EXPECT_EQ(token_->press_zero(), Confirmation::None);
}

TEST_F(TokenOperations, RefusedEnablePinSendsNoPin) {
    // The token answers ENABLE PIN with 6985. Authenticate sends no ENABLE PIN, so injecting
    // before it leaves the status for set_pin.
    token_->inject_status("ENABLE PIN", 0x6985, 1);
    TokenSession session = open_authenticated();
    token_->clear_commands_received();
    auto result = session.set_pin("1234");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TokenError(error::CommandFailed{LABEL_ENABLE_PIN, {0x6985}}));
    // A single command, ENABLE PIN, so the PIN itself was never sent.
    EXPECT_EQ(token_->commands_received().size(), 1u);
    EXPECT_EQ(token_->pending_confirmation(), Confirmation::None);
}

TEST_F(TokenOperations, NewCustomerKeyReplacesTheOld) {
    const Bytes new_key = hex("00 11 22 33 44 55 66 77 88 99");
    {
        TokenSession session = open_authenticated();
        ASSERT_TRUE(session.set_customer_key(new_key));
    }
    EXPECT_TRUE(token_->customer_key_is(new_key));
    EXPECT_FALSE(token_->customer_key_is(factory_key()));

    TokenSession old_key = open();
    // One wrong attempt leaves MAX_KEY_ATTEMPTS - 1, and the success below restores the full
    // count.
    EXPECT_EQ(authenticate(old_key, factory_key()).error(),
              TokenError(error::WrongKey{EmulatedToken::MAX_KEY_ATTEMPTS - 1}));
    TokenSession with_new_key = open();
    EXPECT_TRUE(authenticate(with_new_key, new_key));
    EXPECT_TRUE(with_new_key.set_title(1, "Works"));
    EXPECT_EQ(token_->attempts_left(), EmulatedToken::MAX_KEY_ATTEMPTS);
}

TEST_F(TokenOperations, WrongKeysCountDownThenBlock) {
    const Bytes wrong = hex("01");
    // The wrong key reports MAX_KEY_ATTEMPTS - 1 attempts left, down to 0. Each failed session
    // stays unauthenticated, so set_seed is refused locally.
    for (int left = EmulatedToken::MAX_KEY_ATTEMPTS - 1; left >= 0; --left) {
        TokenSession session = open();
        auto result = authenticate(session, wrong);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), TokenError(error::WrongKey{static_cast<std::uint8_t>(left)}));
        EXPECT_EQ(session.set_seed(0, Bytes(20, 1)).error(), TokenError(error::NotAuthenticated{}));
    }
    TokenSession right_key_too_late = open();
    // With no attempts left, even the right key fails, with the blocked-key error.
    auto blocked = authenticate(right_key_too_late, factory_key());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().display(),
              "authentication failed: attempt limit reached, the token must be factory reset");

    // Only a factory reset, confirmed on the token, brings the factory key back.
    TokenSession reset = open();
    // The reset request needs no authentication and takes effect only once the zero key is
    // pressed.
    ASSERT_TRUE(send_factory_reset(reset.transport()));
    EXPECT_TRUE(token_->key_blocked());
    EXPECT_EQ(token_->press_zero(), Confirmation::FactoryReset);
    EXPECT_FALSE(token_->key_blocked());
    TokenSession after = open();
    EXPECT_TRUE(authenticate(after, factory_key()));
}

TEST_F(TokenOperations, FactoryResetClearsProfilesPinAndKey) {
    {
        TokenSession session = open_authenticated();
        ASSERT_TRUE(session.set_seed(2, Bytes(20, 9)));
        ASSERT_TRUE(session.set_title(2, "Bank"));
        ASSERT_TRUE(session.set_pin("4321"));
        token_->press_zero();
        // The key changes last, so the reset must also bring back the factory key.
        ASSERT_TRUE(session.set_customer_key(text_bytes("other")));
    }
    TokenSession session = open();  // no authentication needed
    ASSERT_TRUE(send_factory_reset(session.transport()));
    EXPECT_EQ(token_->profile(2).title, "Bank");  // not before the user confirms
    token_->press_zero();
    EXPECT_EQ(token_->profile(2), emu::ProfileState{});
    EXPECT_FALSE(token_->pin_enabled());
    EXPECT_TRUE(token_->customer_key_is(factory_key()));
}

TEST_F(TokenOperations, TokenForgetsAuthenticationOnPowerReset) {
    TokenSession session = open_authenticated();
    token_->power_reset();
    // The session still counts itself authenticated, so SET SEED is sent. The token's own 6982
    // comes back, not the local not-authenticated error.
    auto result = session.set_seed(0, Bytes(20, 1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "SET SEED failed: token returned SW 6982 (security status not satisfied "
              "(authentication required?))");
}

TEST_F(TokenOperations, TraceShowsEachExchangeAndNeverTheSecrets) {
    std::vector<TraceEvent> events;
    // The tracer wraps the emulated connection and calls the callback for each event. events is
    // declared first, so it outlives the session that refers to it.
    TokenSession session(std::make_unique<TracingTransport>(
        emu::connect_emulated(token_),
        [&events](TraceEvent e) { events.push_back(std::move(e)); }));
    const ByteView new_key = text_bytes("NEW-SECRET-KEY");
    ASSERT_TRUE(get_info(session.transport()));
    ASSERT_TRUE(authenticate(session, factory_key()));
    ASSERT_TRUE(session.set_pin("13572468"));
    ASSERT_TRUE(session.set_seed(1, text_bytes("SEED-SEED-SEED-SEED!")));
    ASSERT_TRUE(session.set_customer_key(new_key));

    const std::vector<Bytes> sent = token_->commands_received();
    // Each exchange gives exactly two events, a sent command then its response, in the order the
    // token received the commands.
    ASSERT_EQ(events.size(), 2 * sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto* command = std::get_if<trace::CommandSent>(&events[2 * i]);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->hex, to_hex(sent[i]));
        const auto* response = std::get_if<trace::ResponseReceived>(&events[2 * i + 1]);
        ASSERT_NE(response, nullptr);
        EXPECT_TRUE(response->hex.ends_with("9000")) << response->hex;
    }
    // The first exchange is get_info's command, and the second is the challenge request.
    EXPECT_EQ(std::get<trace::CommandSent>(events[0]).hex, "80410000020211");
    EXPECT_EQ(std::get<trace::CommandSent>(events[2]).hex, "804B08000100");

    // No key, customer_key_digest of a key, PIN or seed may appear as plain hex in any traced
    // command or response.
    const std::vector<std::string> secrets = {
        to_hex(factory_key()),
        to_hex(customer_key_digest(factory_key())),
        to_hex(new_key),
        to_hex(customer_key_digest(new_key)),
        to_hex(text_bytes("13572468")),
        to_hex(text_bytes("SEED-SEED-SEED-SEED!")),
    };
    for (const auto& event : events) {
        const std::string& text =
            std::visit([](const auto& e) -> const std::string& { return e.hex; }, event);
        // Each event's hex is searched as text, so a secret is found at any offset, even one that
        // starts mid-byte.
        for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace pavon7
