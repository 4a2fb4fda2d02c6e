/*
 * Drives the GUI's synchronous commands through a Harness. The Harness sends a command name with
 * JSON arguments and returns a Reply. Tests check the Reply with answered_ok against the exact
 * JSON text, or with failed_with against the exact error text. FixedClock replaces the
 * environment's clock and random source with ones the test controls, so seed generation and code
 * previews give fixed answers. Tests that need the system source build a Harness without it. Each
 * test covers one command: the inputs it accepts, the shape of its answer, and which check's
 * message wins when several inputs are bad.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "harness.hpp"

namespace pavon7_gui::testing {
namespace {

// The RFC 6238 test seeds, as the page sends a hex seed.
const Json SEED_SHA1 = {{"format", "hex"}, {"value", "3132333435363738393031323334353637383930"}};
const Json SEED_SHA256 = {
    {"format", "hex"},
    {"value", "3132333435363738393031323334353637383930313233343536373839303132"}};

struct FixedClock {
    // The clock lives in a shared atomic, so the lambda handed out by environment() and the test
    // read the same value. Storing into now after the Harness is built moves the time seen by
    // later calls.
    std::shared_ptr<std::atomic<std::uint32_t>> now =
        std::make_shared<std::atomic<std::uint32_t>>(0);
    Environment environment() const {
        Environment env = Environment::system();
        env.unix_now = [now = now] { return now->load(); };
        // Writes 0, 1, 2, … into whatever span it is given, so a 5-byte draw is 00 01 02 03 04.
        env.fill_random = [](std::span<std::uint8_t> out) {
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
        };
        return env;
    }
};

// Sending true a second time keeps the switch on. A call with a null argument fails with the
// argument error and leaves the switch as it was, which the next check confirms before false turns
// it off.
TEST(SetTrace, StoresTheSwitchAndAnswersNull) {
    Harness h;
    EXPECT_TRUE(answered_ok(h.call("set_trace", {{"enabled", true}}), "null"));
    EXPECT_TRUE(h.layer.state().trace.load());
    EXPECT_TRUE(answered_ok(h.call("set_trace", {{"enabled", true}}), "null"));
    EXPECT_TRUE(h.layer.state().trace.load());
    EXPECT_TRUE(failed_with(h.call("set_trace", {{"enabled", nullptr}}),
                            "invalid args `enabled` for command `set_trace`: invalid type: null, "
                            "expected a boolean"));
    EXPECT_TRUE(h.layer.state().trace.load());
    EXPECT_TRUE(answered_ok(h.call("set_trace", {{"enabled", false}}), "null"));
    EXPECT_FALSE(h.layer.state().trace.load());
}

TEST(GenerateSeed, DrawsTheBytesAskedFor) {
    FixedClock clock;
    Harness h(clock.environment());
    // With the counting random source, the five bytes are 00 through 04, which gives the hex text;
    // the Base32 text encodes the same bytes.
    EXPECT_TRUE(answered_ok(h.call("generate_seed", {{"bytes", 5}}),
                            R"({"base32":"AAAQEAYE","hex":"0001020304"})"));
    // Each entry maps a byte count to its Base32 and hex lengths. Base32 uses one character per 5
    // bits with no padding: 20 bytes (160 bits) give 32 characters, 32 bytes (256 bits) give 52
    // after rounding 51.2 up, 63 bytes give 101, and 1 byte gives 2. Hex uses two characters per
    // byte.
    const std::vector<std::pair<std::uint64_t, std::pair<std::size_t, std::size_t>>> sizes{
        {20, {32, 40}}, {32, {52, 64}}, {63, {101, 126}}, {1, {2, 2}}};
    for (const auto& [bytes, lengths] : sizes) {
        const Reply reply = h.call("generate_seed", {{"bytes", bytes}});
        ASSERT_TRUE(reply.ok()) << reply.content();
        const Json seed = Json::parse(reply.content());
        EXPECT_EQ(seed["base32"].get<std::string>().size(), lengths.first) << bytes;
        EXPECT_EQ(seed["hex"].get<std::string>().size(), lengths.second) << bytes;
    }
}

TEST(GenerateSeed, ASeedTheTokenWouldCutShortIsDrawnAgain) {
    // 16 bytes ending in 80 would reach the token with a zero byte added.
    Environment env = Environment::system();
    auto calls = std::make_shared<int>(0);
    // The first draw ends in 80, and every later draw is all 11 bytes. The answer carries only the
    // second draw, and a call count of 2 shows generate_seed discarded exactly one draw. The 16
    // bytes (128 bits) come out as 26 Base32 characters.
    env.fill_random = [calls](std::span<std::uint8_t> out) {
        std::fill(out.begin(), out.end(), std::uint8_t{0x11});
        if ((*calls)++ == 0) out.back() = 0x80;
    };
    Harness h(env);
    EXPECT_TRUE(answered_ok(
        h.call("generate_seed", {{"bytes", 16}}),
        R"({"base32":"CEIRCEIRCEIRCEIRCEIRCEIRCE","hex":"11111111111111111111111111111111"})"));
    EXPECT_EQ(*calls, 2);
}

// Zero and 64 fail on either side of the 1–63 range. The two huge counts, 2^40 and 2^64−1, appear
// unchanged in the message, so the count is checked as the full 64-bit value rather than narrowed
// first.
TEST(GenerateSeed, RefusesCountsBeforeAllocating) {
    Harness h;
    EXPECT_TRUE(failed_with(h.call("generate_seed", {{"bytes", 0}}),
                            "invalid parameter: seed must not be empty"));
    EXPECT_TRUE(failed_with(h.call("generate_seed", {{"bytes", 64}}),
                            "invalid parameter: seed is too long (64 bytes, max 63)"));
    EXPECT_TRUE(failed_with(h.call("generate_seed", {{"bytes", 1099511627776ull}}),
                            "invalid parameter: seed is too long (1099511627776 bytes, max 63)"));
    EXPECT_TRUE(
        failed_with(h.call("generate_seed", {{"bytes", 18446744073709551615ull}}),
                    "invalid parameter: seed is too long (18446744073709551615 bytes, max 63)"));
}

TEST(GenerateSeed, UsesTheOperatingSystemsRandomSource) {
    Harness h;
    const Reply a = h.call("generate_seed", {{"bytes", 32}});
    const Reply b = h.call("generate_seed", {{"bytes", 32}});
    ASSERT_TRUE(a.ok() && b.ok());
    // Two 32-byte draws from the system source must differ. Equal answers would mean the source is
    // not read anew for each call.
    EXPECT_NE(a.content(), b.content());
}

TEST(ValidateTitle, ChecksAsTyped) {
    Harness h;
    // "ABCDEFGHIJK M" is 13 characters and also holds a space, yet it gets the length message, so
    // length is checked before the characters. Twelve letters are still accepted. The leading
    // space and the é (two UTF-8 bytes) each fail the letters-and-digits rule.
    const std::vector<std::pair<Json, std::string>> cases{
        {"Example", ""},
        {"ABCDEFGHIJKL", ""},
        {"", "title must not be empty"},
        {"ABCDEFGHIJK M", "title is too long (max 12 characters)"},
        {" Example", "title may only contain English letters and digits"},
        {"Caf\xC3\xA9", "title may only contain English letters and digits"},
    };
    for (const auto& [title, reason] : cases) {
        const Reply reply = h.call("validate_title", {{"title", title}});
        if (reason.empty()) {
            EXPECT_TRUE(answered_ok(reply, "null")) << title;
        } else {
            EXPECT_TRUE(failed_with(reply, "invalid parameter: " + reason)) << title;
        }
    }
}

TEST(PreviewCode, CodesAndSecondsLeftAtAFixedTime) {
    FixedClock clock;
    Harness h(clock.environment());
    struct Case {
        std::uint32_t now;
        Json seed;
        std::string algorithm;
        int digits;
        int step;
        std::string answer;
    };
    // secondsLeft is the step minus now modulo the step. At 59 with step 30, that is 30 − 29 = 1,
    // and 1111111109 mod 30 is 29, which also leaves 1. At 60 with step 60 the counter is 1, the
    // same counter as 59 with step 30, so the code matches the first case. The 6-digit code is the
    // last six digits of the 8-digit one. "sha-256" and "1" show that looser spellings of the
    // algorithm name are accepted.
    const std::vector<Case> cases{
        {59, SEED_SHA1, "SHA1", 8, 30, R"({"code":"94287082","secondsLeft":1,"step":30})"},
        {59, SEED_SHA256, "sha-256", 8, 30, R"({"code":"46119246","secondsLeft":1,"step":30})"},
        {59, SEED_SHA1, "SHA1", 6, 30, R"({"code":"287082","secondsLeft":1,"step":30})"},
        {1111111109, SEED_SHA1, "1", 8, 30, R"({"code":"07081804","secondsLeft":1,"step":30})"},
        // At an exact multiple of the step, the new code has its whole step left.
        {60, SEED_SHA1, "SHA1", 8, 60, R"({"code":"94287082","secondsLeft":60,"step":60})"},
        {90, SEED_SHA1, "SHA1", 8, 30, R"({"code":"26969429","secondsLeft":30,"step":30})"},
    };
    for (const auto& c : cases) {
        clock.now->store(c.now);
        EXPECT_TRUE(answered_ok(h.call("preview_code", {{"seed", c.seed},
                                                        {"algorithm", c.algorithm},
                                                        {"digits", c.digits},
                                                        {"step", c.step}}),
                                c.answer))
            << c.now << " " << c.algorithm;
    }
}

TEST(PreviewCode, ReportsTheFirstFailingCheck) {
    Harness h;
    const auto call = [&](Json seed, std::string algorithm, int digits, int step) {
        return h.call("preview_code", {{"seed", std::move(seed)},
                                       {"algorithm", std::move(algorithm)},
                                       {"digits", digits},
                                       {"step", step}});
    };
    // Each call fixes the value the previous call failed on, which pins the check order: seed,
    // time step, algorithm, digits. With all four bad, only the empty seed is named, and 7 digits
    // is reported only once the rest are valid.
    EXPECT_TRUE(failed_with(call({{"format", "hex"}, {"value", ""}}, "MD5", 7, 45),
                            "invalid parameter: seed must not be empty"));
    EXPECT_TRUE(failed_with(call(SEED_SHA1, "MD5", 7, 45),
                            "invalid parameter: time step must be 30 or 60 seconds"));
    EXPECT_TRUE(failed_with(call(SEED_SHA1, "MD5", 7, 30),
                            "invalid parameter: algorithm must be SHA1 or SHA256"));
    EXPECT_TRUE(failed_with(call(SEED_SHA1, "SHA1", 7, 30),
                            "invalid parameter: digits must be 4, 6, 8 or 10"));
}

TEST(CheckSeed, AnswersTheDecodedLength) {
    Harness h;
    // A 5-byte Base32 seed and the 6-byte secret inside the URI are both answered as 20, while 5
    // hex bytes stay 5. parse_uri below likewise shows a 10-byte Base32 secret extended with zero
    // bytes to 20. A value of only spaces counts as empty, and 128 hex characters are 64 bytes,
    // one over the limit.
    const std::vector<std::pair<Json, std::string>> cases{
        {{{"format", "base32"}, {"value", "MZXW6YTB"}}, "20"},
        {{{"format", "hex"}, {"value", "666f6f6261"}}, "5"},
        {{{"format", "uri"}, {"value", "otpauth://totp/x?secret=MZXW6YTBOI"}}, "20"},
        {{{"format", "base32"}, {"value", "MZXW6YTB!"}}, "!invalid Base32 character '!'"},
        {{{"format", "base32"}, {"value", "  "}}, "!Base32 seed is empty"},
        {{{"format", "hex"}, {"value", "abc"}},
         "!seed: hex string must have an even number of characters"},
        {{{"format", "hex"}, {"value", std::string(128, 'a')}},
         "!seed is too long (64 bytes, max 63)"},
        {{{"format", "uri"}, {"value", "otpauth://totp/x?issuer=y"}}, "!otpauth URI has no secret"},
        {{{"format", "uri"}, {"value", "https://example.com"}}, "!not an otpauth:// URI"},
    };
    for (const auto& [seed, expected] : cases) {
        const Reply reply = h.call("check_seed", {{"seed", seed}});
        // A leading '!' marks an expected failure whose message follows it; every other entry is
        // the exact JSON answer.
        if (expected.front() == '!') {
            EXPECT_TRUE(failed_with(reply, "invalid parameter: " + expected.substr(1))) << seed;
        } else {
            EXPECT_TRUE(answered_ok(reply, expected)) << seed;
        }
    }
}

TEST(ParseUri, AnswersTheAccountEntry) {
    Harness h;
    // The label is "issuer (account)", the account alone, or "Unnamed account" when both are
    // missing. The title keeps only English letters and digits, cut to 12 characters, so "My Bank,
    // Ltd. Online" becomes "MyBankLtdOnl". With no issuer, the title comes from the account's part
    // before its @ ("alice"). It is null when neither gives any letters or digits ("!!" with
    // "@home"). fromLink names the settings the URI gave itself, such as period=60 reported as
    // "step".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example",
         R"j({"label":"Example (alice@example.com)","base32":"JBSWY3DPEHPK3PXPAAAAAAAAAAAAAAAA",)j"
         R"j("algorithm":"SHA1","digits":6,"step":30,"title":"Example",)j"
         R"j("account":"alice@example.com","fromLink":[]})j"},
        {"otpauth://totp/alice@example.com?secret=JBFHX9CSUMMI2IFV&period=60",
         R"j({"label":"alice@example.com","base32":"JBSWY3DPEHPK3PXPAAAAAAAAAAAAAAAA",)j"
         R"j("algorithm":"SHA1","digits":6,"step":60,"title":"alice",)j"
         R"j("account":"alice@example.com","fromLink":["step"]})j"},
        {"otpauth://totp/?secret=JBFHX9CSUMMI2IFV&algorithm=SHA256&digits=8&period=30",
         R"j({"label":"Unnamed account","base32":"JBSWY3DPEHPK3PXPAAAAAAAAAAAAAAAA",)j"
         R"j("algorithm":"SHA256","digits":8,"step":30,"title":null,"account":null,)j"
         R"j("fromLink":["algorithm","digits","step"]})j"},
        {"otpauth://totp/%40home?secret=JBFHX9CSUMMI2IFV&issuer=%21%21",
         R"j({"label":"!! (@home)","base32":"JBSWY3DPEHPK3PXPAAAAAAAAAAAAAAAA",)j"
         R"j("algorithm":"SHA1","digits":6,"step":30,"title":null,"account":"@home",)j"
         R"j("fromLink":[]})j"},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&issuer=My%20Bank%2C%20Ltd.%20Online",
         R"j({"label":"My Bank, Ltd. Online (x)","base32":"JBSWY3DPEHPK3PXPAAAAAAAAAAAAAAAA",)j"
         R"j("algorithm":"SHA1","digits":6,"step":30,"title":"MyBankLtdOnl","account":"x",)j"
         R"j("fromLink":[]})j"},
    };
    for (const auto& [uri, json] : cases) {
        EXPECT_TRUE(answered_ok(h.call("parse_uri", {{"uri", uri}}), json)) << uri;
    }
    // The HOTP link is compared with the text of a second identical call. This checks that it is
    // refused the same way each time, without pinning the message.
    EXPECT_TRUE(
        failed_with(h.call("parse_uri", {{"uri", "otpauth://hotp/x?secret=JBSWY3DP"}}),
                    h.call("parse_uri", {{"uri", "otpauth://hotp/x?secret=JBSWY3DP"}}).content()));
    EXPECT_TRUE(failed_with(h.call("parse_uri", {{"uri", "mailto:x"}}),
                            "invalid parameter: not an otpauth:// URI"));
}

}  // namespace
}  // namespace pavon7_gui::testing
