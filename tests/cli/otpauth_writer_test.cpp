/*
 * Tests the otpauth URI writer in three ways. percent_encode is checked alone, and
 * build_otpauth_uri is checked for exact output. A round trip through parse_otpauth_uri shows the
 * reader gets back each field the writer put in.
 */
#include "otpauth_writer.hpp"

#include <gtest/gtest.h>

#include "pavon7/otpauth_uri.hpp"

namespace pavon7::cli {
namespace {

// Twenty bytes are a multiple of five, so the Base32 secret is 32 characters with no '=' padding.
const Bytes SEED20(20, 0x5A);

TEST(OtpauthWriter, PercentEncodesAllButTheSafeBytes) {
    // Letters, digits, '-', '.', '_', '~' and '@' are kept. Every other byte, including each byte
    // of a multi-byte UTF-8 character and '%' itself, becomes '%' and two uppercase hex digits.
    const std::pair<const char*, const char*> cases[] = {
        {"Acme Corp", "Acme%20Corp"},
        {"alice@example.com", "alice@example.com"},
        {"a:b+c", "a%3Ab%2Bc"},
        {"-._~", "-._~"},
        {"é", "%C3%A9"},
        {"/?&=%", "%2F%3F%26%3D%25"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

TEST(OtpauthWriter, BuildsLabelAndParametersInOrder) {
    // The label is issuer:account only for a non-empty issuer, which then also ends the query;
    // true selects a period of 60 instead of 30.
    EXPECT_EQ(build_otpauth_uri(SEED20, "Varnex", "profile3", Algorithm::Sha1, 6, false),
              "otpauth://totp/Varnex:profile3?secret=LJPLVBB1MEKUBSQ4DSIDVHU8ZWPDFOF5"
              "&algorithm=SHA1&digits=6&period=30&issuer=Varnex");
    EXPECT_EQ(build_otpauth_uri(SEED20, "", "bob", Algorithm::Sha256, 8, true),
              "otpauth://totp/bob?secret=LJPLVBB1MEKUBSQ4DSIDVHU8ZWPDFOF5"
              "&algorithm=SHA256&digits=8&period=60");
    EXPECT_EQ(build_otpauth_uri(SEED20, "My Co", "a:b", Algorithm::Sha1, 6, false),
              "otpauth://totp/My%20Co:a%3Ab?secret=LJPLVBB1MEKUBSQ4DSIDVHU8ZWPDFOF5"
              "&algorithm=SHA1&digits=6&period=30&issuer=My%20Co");
    const std::string secret32 =
        build_otpauth_uri(Bytes(32, 1), "", "x", Algorithm::Sha1, 6, false);
    // 32 bytes are 256 bits, needing 52 Base32 characters; the '&' right after shows no padding is
    // written.
    EXPECT_NE(secret32.find("secret=AEAQCAIBAEAQCAIBAEAQCAIBAEAQCAIBAEAQCAIBAEAQCAIBAEAQ&"),
              std::string::npos);
}

TEST(OtpauthWriter, TheReaderReadsBackWhatWasWritten) {
    // 21 bytes are not a multiple of five, so the round trip covers an unpadded tail.
    const Bytes seed{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    const auto account = parse_otpauth_uri(
        build_otpauth_uri(seed, "Ünï Corp", "ann+x@host", Algorithm::Sha256, 10, true));
    ASSERT_TRUE(account.has_value()) << account.error().display();
    EXPECT_EQ(account->secret, seed);
    EXPECT_EQ(account->issuer, "Ünï Corp");
    EXPECT_EQ(account->account, "ann+x@host");
    EXPECT_EQ(account->digits, 10);
    EXPECT_EQ(account->algorithm, Algorithm::Sha256);
    EXPECT_EQ(account->step, TimeStep::Seconds60);
}

}  // namespace
}  // namespace pavon7::cli
