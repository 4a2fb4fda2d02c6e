/*
 * Unit tests for resolve_seed, account_label and apply_account. They check how seed options,
 * otpauth URIs and explicit settings combine into a ResolvedSeed, and which inputs fail with exit
 * code 1. They also check how random seeds are sized and drawn through an injected RandomFill, and
 * how imported names become a title and a label. resolve defaults the config and uses
 * system_random_fill, so most tests pass only seed arguments or a fake source.
 */
#include "seed_resolution.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "pavon7/clock.hpp"

namespace pavon7::cli {
namespace {

using testing::HasSubstr;

CliValue<ResolvedSeed> resolve(SeedArgs seed, ConfigArgs config = {},
                               const RandomFill& random = system_random_fill) {
    return resolve_seed(seed, config, random);
}

TEST(SeedResolution, DefaultsWithoutAnySeed) {
    // Sampling unix_now before and after brackets the defaulted time, so the check holds however
    // long resolution takes.
    const std::uint32_t before = unix_now();
    const auto r = resolve({});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->seed || r->title || r->random);
    EXPECT_EQ(r->config.digits, 6);
    EXPECT_EQ(r->config.display_timeout, 1);
    EXPECT_EQ(r->config.algorithm, Algorithm::Sha1);
    EXPECT_FALSE(r->config.step60);
    EXPECT_GE(r->config.time, before);
    EXPECT_LE(r->config.time, unix_now());
}

TEST(SeedResolution, SourcesAndExplicitSettings) {
    // Colons and spaces between hex pairs are accepted: "01:02 03" gives three bytes.
    const auto hex = resolve({.seed = "01:02 03"});
    EXPECT_EQ(hex->seed, (Bytes{1, 2, 3}));  // hex keeps its length

    // Lower case and an inner space are accepted in Base32.
    const auto base32 = resolve({.seed_base32 = "gezd gnbv"});
    ASSERT_TRUE(base32->seed);
    EXPECT_EQ(base32->seed->size(), 20u);  // padded

    const auto uri = resolve(
        {.uri = "otpauth://totp/ACME%20Co:alice@example.com?secret=JBFHX9CSUMMI2IFV&digits=8"
                "&period=60&algorithm=SHA256"},
        {.digits = "6", .sleep = "120", .time = 1234});
    ASSERT_TRUE(uri.has_value());
    // The issuer "ACME%20Co" decodes to "ACME Co", and only its letters and digits remain in the
    // title; with no issuer, the account's part before '@' is used with its dot dropped.
    EXPECT_EQ(uri->title, "ACMECo");
    EXPECT_EQ(uri->config.digits, 6);  // the option wins
    EXPECT_TRUE(uri->config.step60);   // the URI's period stays
    EXPECT_EQ(uri->config.algorithm, Algorithm::Sha256);
    EXPECT_EQ(uri->config.display_timeout, 3);
    EXPECT_EQ(uri->config.time, 1234u);

    const auto no_issuer = resolve({.uri = "otpauth://totp/bob.smith@host?secret=JBSWY3DP"},
                                   {.algo = AlgoArg::Sha256, .step = "60", .time = 0});
    EXPECT_EQ(no_issuer->title, "bobsmith");
    EXPECT_EQ(no_issuer->config.algorithm, Algorithm::Sha256);
    EXPECT_NE(no_issuer->config.time, 0u);  // 0 keeps the current time
}

TEST(SeedResolution, BadInputsFailWithTheLibraryTexts) {
    // Each expectation is matched as a substring, so text around the library's message is allowed;
    // 128 hex characters make 64 bytes, one over the limit.
    const std::pair<SeedArgs, const char*> cases[] = {
        {{.seed = "0x"}, "invalid parameter: seed must not be empty"},
        {{.seed = std::string(128, 'a')}, "invalid parameter: seed is too long (64 bytes, max 63)"},
        {{.seed_base32 = "ABC1"}, "invalid parameter: invalid Base32 character '1'"},
        {{.uri = "otpauth://hotp/x?secret=AA"}, "unsupported OTP type 'hotp'"},
        {{.random_seed = 64}, "invalid parameter: seed is too long (64 bytes, max 63)"},
    };
    for (const auto& [args, text] : cases) {
        const auto r = resolve(args);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_THAT(r.error().message, HasSubstr(text));
        EXPECT_EQ(r.error().exit_code, 1);
    }
}

TEST(SeedResolution, RandomSeedLengths) {
    // A count of 0 picks the algorithm's default length: 20 bytes for SHA1 and 32 for SHA256.
    EXPECT_EQ(resolve({.random_seed = 0})->seed->size(), 20u);
    EXPECT_EQ(resolve({.random_seed = 0}, {.algo = AlgoArg::Sha256})->seed->size(), 32u);
    const auto r = resolve({.random_seed = 63});
    EXPECT_EQ(r->seed->size(), 63u);
    EXPECT_TRUE(r->random);
    EXPECT_NE(*r->seed, Bytes(63, 0));
}

TEST(SeedResolution, ARandomSeedTheTokenWouldCutShortIsDrawnAgain) {
    // 32 bytes ending in 80 00 would reach the token with a zero byte added.
    int calls = 0;
    // The fake fills with 0x42, and only on its first call ends the 32 bytes with 80 00, so
    // exactly one redraw is expected.
    const auto r = resolve({.random_seed = 32}, {}, [&calls](std::span<std::uint8_t> buffer) {
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0x42});
        if (calls++ == 0) {
            buffer[30] = 0x80;
            buffer[31] = 0x00;
        }
        return static_cast<long>(buffer.size());
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(*r->seed, Bytes(32, 0x42));
}

TEST(SeedResolution, AHugeCountDrawsNothing) {
    int calls = 0;
    // The count is refused before the random source is ever called, so no buffer of that size is
    // requested.
    const auto r = resolve({.random_seed = UINT64_MAX}, {}, [&calls](std::span<std::uint8_t>) {
        ++calls;
        return 0L;
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(calls, 0);
}

TEST(SeedResolution, AFailingRandomSourceFailsTheRun) {
    // Half a seed, then an error: nothing partial or zero may come out.
    int calls = 0;
    const auto r =
        resolve({.random_seed = 20}, {}, [&calls](std::span<std::uint8_t> buffer) -> long {
            if (calls++ == 0) {
                std::memset(buffer.data(), 0xAB, 10);
                return 10;
            }
            errno = ENOSYS;
            return -1;
        });
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().message, HasSubstr("random source"));
    EXPECT_EQ(r.error().exit_code, 1);

    // A source that returns 0 bytes fails as well.
    const auto eof = resolve({.random_seed = 8}, {}, [](std::span<std::uint8_t>) { return 0L; });
    EXPECT_FALSE(eof.has_value());
}

TEST(SeedResolution, AccountTitlesAndLabels) {
    using Names = std::pair<std::optional<std::string>, std::optional<std::string>>;
    // Each row gives the issuer and account, the title apply_account must leave in place of
    // "stale" (none when it can make no title), and the label account_label shows.
    const std::tuple<Names, std::optional<std::string>, std::string> cases[] = {
        {{"GitHub", "me"}, "GitHub", "GitHub (me)"},
        {{"!!!", "jane.doe@mail"}, "janedoe", "!!! (jane.doe@mail)"},
        {{std::nullopt, "@@"}, std::nullopt, "@@"},
        {{"Only", std::nullopt}, "Only", "Only"},
        {{std::nullopt, std::nullopt}, std::nullopt, "Unnamed account"},
    };
    for (const auto& [names, title, label] : cases) {
        OtpAccount account;
        account.secret = {1};
        account.issuer = names.first;
        account.account = names.second;
        EXPECT_EQ(account_label(account), label);
        ResolvedSeed resolving;
        resolving.title = "stale";
        OtpAccount copy = account;
        copy.digits = 8;
        // apply_account returns the secret and copies the account's digits into the config.
        EXPECT_EQ(apply_account(std::move(copy), resolving), Bytes{1});
        EXPECT_EQ(resolving.title, title) << label;
        EXPECT_EQ(resolving.config.digits, 8);
    }
}

}  // namespace
}  // namespace pavon7::cli
