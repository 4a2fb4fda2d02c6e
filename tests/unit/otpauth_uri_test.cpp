/*
 * Tests for parse_otpauth_uri and percent_decode, driven by tables of inputs. The helpers build a
 * TOTP URI around one fixed Base32 secret, and the account that URI should parse to, so each case
 * varies only the label or the query. The cases cover how a label splits into issuer and account,
 * how query keys and values are matched and checked, how secrets decode, and the exact error text
 * for each refused input.
 */
#include "pavon7/otpauth_uri.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pavon7 {
namespace {

// "12345678901234567890" in Base32, and its bytes.
constexpr std::string_view kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// The 20 raw bytes that kSecret encodes, compared with each parsed secret.
Bytes seed_bytes() {
    const std::string_view s = "12345678901234567890";
    return Bytes(s.begin(), s.end());
}

// Other fields keep their defaults, and the parsed account must match those too, so a case fails
// if the parser sets a setting the URI never named.
OtpAccount account(std::optional<std::string> issuer, std::optional<std::string> name) {
    OtpAccount a;
    a.secret = seed_bytes();
    a.issuer = std::move(issuer);
    a.account = std::move(name);
    return a;
}

std::string uri(std::string_view label, std::string_view query = "") {
    std::string out = "otpauth://totp/";
    out += label;
    out += "?secret=";
    out += kSecret;
    out += query;
    return out;
}

TEST(ParseOtpauthUri, LabelsAndIssuers) {
    struct Case {
        std::string text;
        OtpAccount expected;
    };
    // The label is decoded first and then split at its first colon, with spaces trimmed from each
    // side: "Example%20Co%20%3A%20alice" becomes "Example Co : alice", then "Example Co" and
    // "alice". A non-empty issuer parameter replaces the label's issuer; an empty one leaves none.
    // '#' is ordinary text, and undecodable bytes become a replacement sequence.
    const std::vector<Case> cases = {
        {uri("Example:alice@example.com"), account("Example", "alice@example.com")},
        {"  \r\n" + uri("Example:alice") + "\n\xE3\x80\x80", account("Example", "alice")},
        {uri("Example%20Co%20%3A%20alice"), account("Example Co", "alice")},
        {uri("Example+Co+:+alice+smith"), account("Example Co", "alice smith")},
        {uri("a:b:c"), account("a", "b:c")},
        {uri("alice"), account(std::nullopt, "alice")},
        {uri("  alice  "), account(std::nullopt, "alice")},
        {uri("a/b:c/d"), account("a/b", "c/d")},
        {uri("Label:alice", "&issuer=Param"), account("Param", "alice")},
        {uri("Label:alice", "&issuer="), account(std::nullopt, "alice")},
        {uri("", "&issuer=Only"), account("Only", std::nullopt)},
        {uri(""), account(std::nullopt, std::nullopt)},
        {uri(":"), account(std::nullopt, std::nullopt)},
        {uri("A#frag:b#c"), account("A#frag", "b#c")},
        {uri("x", "&unknown=%ZZ&&&image=http://x/y?z=1"), account(std::nullopt, "x")},
        {uri("%C3%A9:%FF"), account("\xC3\xA9", "\xEF\xBF\xBD")},
        {"otpauth://TOTP/x?secret=" + std::string(kSecret), account(std::nullopt, "x")},
        {"otpauth://ToTp/x?SECRET=" + std::string(kSecret), account(std::nullopt, "x")},
        // A percent-escaped key is not a key we know.
        {uri("x", "&%69ssuer=Nope"), account(std::nullopt, "x")},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_otpauth_uri(c.text), c.expected) << c.text;
}

// Digits accepts leading zeros and an escaped plus ("%2B8" decodes to "+8"), while a literal '+'
// decodes to a space and is refused. A repeated key takes its last value, and absent settings stay
// empty.
TEST(ParseOtpauthUri, Settings) {
    const auto parsed = [](std::string_view query) { return parse_otpauth_uri(uri("x", query)); };
    EXPECT_EQ(parsed("&digits=8")->digits, 8);
    EXPECT_EQ(parsed("&digits=08")->digits, 8);
    EXPECT_EQ(parsed("&digits=%2B8")->digits, 8);
    EXPECT_EQ(parsed("&DIGITS=10")->digits, 10);
    EXPECT_EQ(parsed("&digits=4&digits=6")->digits, 6);
    EXPECT_EQ(parsed("&period=60")->step, TimeStep::Seconds60);
    EXPECT_EQ(parsed("&Period=30")->step, TimeStep::Seconds30);
    EXPECT_EQ(parsed("&algorithm=sha-256")->algorithm, Algorithm::Sha256);
    EXPECT_EQ(parsed("&algorithm=2")->algorithm, Algorithm::Sha256);
    EXPECT_EQ(parsed("&algorithm=SHA1")->algorithm, Algorithm::Sha1);
    const auto plain = parsed("");
    EXPECT_FALSE(plain->digits || plain->step || plain->algorithm);
}

// The secret is read case-insensitively, ignoring '=' padding and spaces, whether a space came
// from '+' or "%20".
TEST(ParseOtpauthUri, Secrets) {
    const auto secret_of = [](std::string_view value) {
        return parse_otpauth_uri("otpauth://totp/x?secret=" + std::string(value));
    };
    EXPECT_EQ(secret_of("gezdgnbvgy3tqojq====")->secret.size(), 20u);
    EXPECT_EQ(secret_of("GEZD+GNBV+GY3T+QOJQ%20GEZDGNBVGY3TQOJQ")->secret, seed_bytes());
    // The second secret wins.
    EXPECT_EQ(
        parse_otpauth_uri("otpauth://totp/x?secret=AAAA&secret=" + std::string(kSecret))->secret,
        seed_bytes());
    // 101 Base32 characters carry 505 bits, which is 63 whole bytes; the leftover bits are
    // dropped. At 103 characters (515 bits, 64 bytes) the seed is refused.
    EXPECT_EQ(secret_of(std::string(101, 'A'))->secret.size(), 63u);
}

// The scheme must be lowercase even though the type and keys are not. Values that fail to parse as
// a number (empty, signed, "=" missing, 256, 2^64) give an "invalid" error. Parsed values outside
// the allowed set name that set instead.
TEST(ParseOtpauthUri, Failures) {
    const std::string s = "secret=" + std::string(kSecret);
    // Each digits value is checked as it is read, so "digits=7&digits=6" fails even though the
    // later value is valid.
    const std::pair<std::string, std::string> cases[] = {
        {"", "not an otpauth:// URI"},
        {"OTPAUTH://totp/x?" + s, "not an otpauth:// URI"},
        {"http://totp/x?" + s, "not an otpauth:// URI"},
        {"otpauth://totp", "malformed otpauth URI"},
        {"otpauth://", "malformed otpauth URI"},
        {"otpauth://hotp/x?" + s, "unsupported OTP type 'hotp' (only TOTP is supported)"},
        {"otpauth:///x?" + s, "unsupported OTP type '' (only TOTP is supported)"},
        {"otpauth://t\xFFp/x", "unsupported OTP type 't\xEF\xBF\xBDp' (only TOTP is supported)"},
        {"otpauth://totp/", "otpauth URI has no secret"},
        {"otpauth://totp/x?issuer=a&secrets=AAAA", "otpauth URI has no secret"},
        {"otpauth://totp/x?digits=+8&" + s, "invalid digits in URI"},
        {"otpauth://totp/x?digits=256&" + s, "invalid digits in URI"},
        {"otpauth://totp/x?digits=&" + s, "invalid digits in URI"},
        {"otpauth://totp/x?digits&" + s, "invalid digits in URI"},
        {"otpauth://totp/x?digits=-6&" + s, "invalid digits in URI"},
        {"otpauth://totp/x?digits=7&digits=6&" + s, "digits must be 4, 6, 8 or 10"},
        {"otpauth://totp/x?digits=0&" + s, "digits must be 4, 6, 8 or 10"},
        {"otpauth://totp/x?period=45&" + s, "time step must be 30 or 60 seconds"},
        {"otpauth://totp/x?period=-30&" + s, "invalid period in URI"},
        {"otpauth://totp/x?period=18446744073709551616&" + s, "invalid period in URI"},
        {"otpauth://totp/x?algorithm=SHA512&" + s,
         "algorithm 'SHA512' is not supported by the token (SHA1 or SHA256 only)"},
        {"otpauth://totp/x?algorithm=%20md5%20&" + s,
         "algorithm ' md5 ' is not supported by the token (SHA1 or SHA256 only)"},
        // A parameter fails before a missing secret is noticed.
        {"otpauth://totp/x?digits=5", "digits must be 4, 6, 8 or 10"},
        {"otpauth://totp/x?secret=", "Base32 seed is empty"},
        {"otpauth://totp/x?secret=ABC1", "invalid Base32 character '1'"},
        {"otpauth://totp/x?secret=" + std::string(103, 'A'), "seed is too long (64 bytes, max 63)"},
    };
    for (const auto& [text, reason] : cases) {
        const auto r = parse_otpauth_uri(text);
        // ASSERT ends the whole test here, so r.error() is never read from a success; the
        // remaining cases are then skipped.
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), invalid_parameter(reason)) << text;
    }
}

// Incomplete or non-hex escapes stay literal: in "%%41" the first '%' is kept and "%41" still
// decodes. %00 gives a NUL byte inside the string.
TEST(PercentDecode, Escapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"%41%4a%4A", "AJJ"},
        {"a+b", "a b"},
        {"%2B", "+"},
        {"%", "%"},
        {"%4", "%4"},
        {"50%", "50%"},
        {"%zz1", "%zz1"},
        {"%%41", "%A"},
        {"%C3%A9", "\xC3\xA9"},
        {"%FF%FE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"%00", std::string(1, '\0')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace pavon7
