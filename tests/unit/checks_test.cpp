/*
 * Tests for the checks and conversions applied to user input before it is used: trimming Unicode
 * white space, escaping text before it reaches a terminal, and parsing hex, Base32, keys, PINs,
 * seeds, titles, setting values and algorithm names. Most failures are compared through reason_of,
 * which turns a result into the reason text of an InvalidParameter error, so each case checks both
 * that a value is refused and exactly how that is worded. The cases also fix the order in which
 * checks run, such as length before characters, and how lengths are counted, in bytes or in
 * characters. The last test checks that Unix times are clamped to the unsigned 32-bit range.
 */
#include "pavon7/checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pavon7/base32.hpp"
#include "pavon7/clock.hpp"
#include "pavon7/hex.hpp"
#include "pavon7/visible_text.hpp"
#include "pavon7/white_space.hpp"

namespace pavon7 {
namespace {

// Reduces a result to one comparable string: "<ok>" on success, the InvalidParameter reason, or a
// marked display text for any other error kind, so a wrong error kind shows up plainly in the
// comparison.
template <typename T>
std::string reason_of(const Result<T>& r) {
    if (r) return "<ok>";
    const auto* p = r.error().template get_if<error::InvalidParameter>();
    return p ? p->reason : "<not InvalidParameter: " + r.error().display() + ">";
}

// Builds Bytes from int literals, keeping the low 8 bits of each.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(WhiteSpace, TrimsEveryUnicodeWhiteSpaceAndNothingElse) {
    // Concatenated UTF-8 encodings of white-space characters, used at both ends at once and alone,
    // where trimming must leave an empty string.
    const std::string all_spaces =
        "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
        "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
    EXPECT_EQ(trim_white_space(all_spaces + "a b" + all_spaces), "a b");
    EXPECT_EQ(trim_white_space(all_spaces), "");
    // Zero-width space (U+200B), BOM and U+180E are not White_Space.
    EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                               "x"),
              "\xE2\x80\x8B"
              "x");
    EXPECT_EQ(trim_white_space("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
    // Invalid UTF-8 is kept, never crashes, and a lone continuation byte is not U+0085.
    EXPECT_EQ(trim_white_space(" \x85 "), "\x85");
    EXPECT_EQ(trim_white_space(" \xE2\x80 "), "\xE2\x80");
    // is_white_space takes a code point, not bytes.
    EXPECT_FALSE(is_white_space(0x200B));
    EXPECT_TRUE(is_white_space(0x3000));
}

TEST(VisibleText, EscapesWhatActsOnATerminalAndKeepsTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        // Escape sequences, BEL and CR (title, clear screen, hidden text, overwritten line).
        {"\x1b]0;owned\x07\x1b[2J\x1b[8m\rFAKE", "\\x1b]0;owned\\x07\\x1b[2J\\x1b[8m\\x0dFAKE"},
        {std::string("a\0b\nc\x1f\x7f", 7), "a\\x00b\\x0ac\\x1f\\x7f"},
        {"tab\tstays", "tab\tstays"},
        // C1 (U+0080-U+009F; CSI as U+009B) and the bidi and invisible format controls.
        {"\xC2\x80\xC2\x9B\xC2\x9F", "\\u0080\\u009b\\u009f"},
        {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F", "\\u061c\\u200e\\u200f"},
        {"\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9", "\\u202a\\u202e\\u2066\\u2069"},
        // Bytes that are not UTF-8 (a lone C1 byte, a cut sequence) become \x, never raw.
        {"\x9b"
         "2J\xE2\x80",
         "\\x9b2J\\xe2\\x80"},
        // A backslash is doubled, so `\x1b` typed as text cannot pass for an escape.
        {"C:\\x1b", "C:\\\\x1b"},
        // Printable text, other scripts and neighbours of the controls stay as they are.
        {"caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xC2\xA0\xE2\x80\x8B\xE2\x80\xAF",
         "caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xC2\xA0\xE2\x80\x8B\xE2\x80\xAF"},
        {"", ""},
    };
    // The expected text is also the failure message, so a mismatch shows which case failed.
    for (const auto& [text, shown] : cases) EXPECT_EQ(visible_text(text), shown) << shown;
}

TEST(ParseHex, SeparatorsPrefixAndErrors) {
    struct Case {
        std::string text;
        Result<Bytes> expected;
    };
    // parse_hex puts the name it is given, here "seed", in front of its reason.
    const auto fail = [](const char* r) { return std::unexpected(invalid_parameter(r)); };
    // Separators (space, tab, '-', ':' and Unicode white space) are removed first, then one 0x or
    // 0X prefix, then an even number of characters is required before any are checked as digits;
    // length is counted in characters, so "zzz" fails on length but "zz" on content, and one
    // two-byte character alone is odd while "a" followed by it is even and fails as not hex.
    const std::vector<Case> cases = {
        {"0a1B2c", bytes({0x0A, 0x1B, 0x2C})},
        {"0a 1b-2c:3d\t4e", bytes({0x0A, 0x1B, 0x2C, 0x3D, 0x4E})},
        {"0\xE2\x80\x83"
         "a\xC2\xA0"
         "1b",
         bytes({0x0A, 0x1B})},
        {"0xABCD", bytes({0xAB, 0xCD})},
        {"0XABCD", bytes({0xAB, 0xCD})},
        {" 0-x AB", bytes({0xAB})},  // the prefix is looked for after the separators go
        {"0x", Bytes{}},
        {"", Bytes{}},
        {" - : ", Bytes{}},
        {"0x0xAB", fail("seed: not a valid hex string")},
        {"0xABC", fail("seed: hex string must have an even number of characters")},
        {"zzz", fail("seed: hex string must have an even number of characters")},
        {"zz", fail("seed: not a valid hex string")},
        {"a\xC3\xA9", fail("seed: not a valid hex string")},
        {"\xC3\xA9", fail("seed: hex string must have an even number of characters")},
        {"\xFF\xFE", fail("seed: not a valid hex string")},
        {"0g", fail("seed: not a valid hex string")},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex(c.text, "seed"), c.expected) << c.text;
}

TEST(CustomerKey, SourcesAndEmptyKey) {
    // Text keys are taken byte for byte with no trimming, so the surrounding spaces and non-ASCII
    // bytes stay.
    EXPECT_EQ(customer_key_from_text(" pässword "),
              Bytes(std::string_view(" pässword ").begin(), std::string_view(" pässword ").end()));
    EXPECT_EQ(reason_of(customer_key_from_text("")), "customer key must not be empty");
    EXPECT_EQ(customer_key_from_hex("00:FF"), bytes({0x00, 0xFF}));
    // Every source refuses an empty key, including hex that is only a prefix; hex keys reuse
    // parse_hex's reasons under the name "customer key".
    EXPECT_EQ(reason_of(customer_key_from_hex("0x")), "customer key must not be empty");
    EXPECT_EQ(reason_of(customer_key_from_hex("123")),
              "customer key: hex string must have an even number of characters");
    EXPECT_EQ(reason_of(customer_key_from_hex("secret")), "customer key: not a valid hex string");
    EXPECT_EQ(reason_of(check_customer_key({})), "customer key must not be empty");
    EXPECT_EQ(check_customer_key(bytes({1})), bytes({1}));
}

TEST(CheckPin, LengthBeforeCharacters) {
    // Length is checked first and in characters: nine letters report the length, not the letters;
    // four two-byte non-ASCII digits pass the length check but are refused as not digits, while
    // five fail on length.
    const std::pair<std::string, std::string> cases[] = {
        {"1", "<ok>"},
        {"12345678", "<ok>"},
        {"", "PIN must be 1 to 8 digits"},
        {"123456789", "PIN must be 1 to 8 digits"},
        {"abcdefghi", "PIN must be 1 to 8 digits"},
        {"12a", "PIN may contain digits only"},
        {" 12", "PIN may contain digits only"},
        // Arabic-Indic digits: two bytes each.
        {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", "PIN may contain digits only"},
        {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5", "PIN must be 1 to 8 digits"},
    };
    for (const auto& [pin, reason] : cases) EXPECT_EQ(reason_of(check_pin(pin)), reason) << pin;
    // A valid PIN comes back as the same string, leading zeros kept.
    EXPECT_EQ(check_pin("0042"), "0042");
}

TEST(SeedFromHex, KeepsLengthAndBoundsIt) {
    // Two hex characters per byte: 20 give 10 bytes and 126 give 63, the largest seed accepted,
    // while 128 give 64 and are refused.
    EXPECT_EQ(seed_from_hex(std::string(20, 'a'))->size(), 10u);
    EXPECT_EQ(seed_from_hex(std::string(126, 'a'))->size(), 63u);
    EXPECT_EQ(reason_of(seed_from_hex(std::string(128, 'a'))),
              "seed is too long (64 bytes, max 63)");
    EXPECT_EQ(reason_of(seed_from_hex("0x")), "seed must not be empty");
    EXPECT_EQ(reason_of(check_seed_length({})), "seed must not be empty");
}

TEST(DecodeBase32, SeparatorsCaseAndExtension) {
    // "12345678901234567890" in Base32.
    const std::string reference = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    const Bytes expected(reinterpret_cast<const std::uint8_t*>("12345678901234567890"),
                         reinterpret_cast<const std::uint8_t*>("12345678901234567890") + 20);
    // Lower case, spaces, '-', '=' anywhere and Unicode white space are all accepted and give the
    // same bytes.
    for (const std::string& text :
         {reference, std::string("gezdgnbvgy3tqojqgezdgnbvgy3tqojq"),
          std::string("GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ"),
          std::string("GEZD-GNBV-GY3T-QOJQ-GEZD-GNBV-GY3T-QOJQ"),
          std::string("=GEZDGNBVGY3T==QOJQGEZDGNBVGY3TQOJQ===="),
          std::string("\tGEZDGNBVGY3TQOJQ\xE3\x80\x80GEZDGNBVGY3TQOJQ\n")}) {
        EXPECT_EQ(decode_base32(text), expected) << text;
    }
    // 10 bytes decode and are extended with zeros to 20.
    Bytes ten = *decode_base32("GEZDGNBVGY3TQOJQ");
    EXPECT_EQ(ten.size(), 20u);
    EXPECT_EQ(Bytes(ten.begin(), ten.begin() + 10), Bytes(expected.begin(), expected.begin() + 10));
    EXPECT_EQ(Bytes(ten.begin() + 10, ten.end()), Bytes(10, 0));
    // 32 bytes stay 32; two symbols give one byte, extended.
    EXPECT_EQ(decode_base32(std::string(52, 'A'))->size(), 32u);
    Bytes one(20, 0);
    one[0] = 'f';
    // "MZ" is 10 bits: the first 8 make the byte 'f', the last 2 are dropped, and the result is
    // extended with zeros to 20 bytes.
    EXPECT_EQ(decode_base32("MZ"), one);
}

TEST(DecodeBase32, Failures) {
    // A single symbol holds only 5 bits, less than a byte, so it counts as empty like an input
    // made only of separators; an invalid character is quoted whole, and an invalid byte is not
    // echoed raw.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Base32 seed is empty"},
        {" -= ", "Base32 seed is empty"},
        {"A", "Base32 seed is empty"},
        {"ABC1", "invalid Base32 character '1'"},
        {"AB8", "invalid Base32 character '8'"},
        {"AB9", "invalid Base32 character '9'"},
        {"AB0", "invalid Base32 character '0'"},
        {"AB_C", "invalid Base32 character '_'"},
        {"AB\xC3\xA9", "invalid Base32 character '\xC3\xA9'"},
        {"AB\xF0\x9F\x94\x91", "invalid Base32 character '\xF0\x9F\x94\x91'"},
        {"AB\xFF", "invalid Base32 character '\xEF\xBF\xBD'"},
        {std::string(103, 'A'), "seed is too long (64 bytes, max 63)"},
    };
    for (const auto& [text, reason] : cases) {
        EXPECT_EQ(reason_of(decode_base32(text)), reason) << text;
    }
    // 101 symbols are 505 bits, 63 whole bytes, the largest accepted; the 103 above give 515 bits,
    // 64 bytes, one too many.
    EXPECT_EQ(decode_base32(std::string(101, 'A'))->size(), 63u);
}

TEST(EncodeBase32, NoPaddingAndRoundTrip) {
    const std::pair<Bytes, std::string> cases[] = {
        {{}, ""},
        {bytes({'f'}), "MY"},
        {bytes({'f', 'o'}), "MZXQ"},
        {bytes({'f', 'o', 'o'}), "MZXW6"},
        {bytes({'f', 'o', 'o', 'b'}), "MZXW6YQ"},
        {bytes({'f', 'o', 'o', 'b', 'a'}), "MZXW6YTB"},
        {bytes({'f', 'o', 'o', 'b', 'a', 'r'}), "MZXW6YTBOI"},
        {bytes({0xFF, 0x00, 0x80}), "74AIA"},
    };
    // Output has no '=' padding and uses upper case letters.
    for (const auto& [in, out] : cases) EXPECT_EQ(encode_base32(in), out) << out;
    Bytes all(63);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // 63 bytes decode back unchanged, since at that size no zero extension applies.
    EXPECT_EQ(decode_base32(encode_base32(all)), all);
}

TEST(CheckTitle, LengthInBytesThenCharacters) {
    // Length is checked in bytes before characters: seven two-byte characters are 14 bytes and
    // fail as too long, while two of them (4 bytes) fail on content; only ASCII letters and digits
    // pass, so spaces and underscores are refused.
    const std::pair<std::string, std::string> cases[] = {
        {"GitHub2", "<ok>"},
        {"ABCDEFGHIJKL", "<ok>"},
        {"", "title must not be empty"},
        {"ABCDEFGHIJKLM", "title is too long (max 12 characters)"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "title is too long (max 12 characters)"},
        {"\xC3\xA9\xC3\xA9", "title may only contain English letters and digits"},
        {"My Bank", "title may only contain English letters and digits"},
        {"my_bank", "title may only contain English letters and digits"},
    };
    for (const auto& [t, reason] : cases) EXPECT_EQ(reason_of(check_title(t)), reason) << t;
}

TEST(SuggestTitle, CollectsAsciiAlnum) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKL"},
        {"Example Corp.", "ExampleCorp"},
        {"user@example.com", "userexamplec"},
        {"Bänk 24", "Bnk24"},
        {"!!! ---", std::nullopt},
        {"", std::nullopt},
        {"\xFF\xFE", std::nullopt},
    };
    for (const auto& [text, title] : cases) {
        const auto suggested = suggest_title(text);
        EXPECT_EQ(suggested, title) << text;
        if (suggested) {
            // Every suggestion must itself pass check_title.
            EXPECT_TRUE(check_title(*suggested).has_value());
        }
    }
}

TEST(SettingParsers, AcceptedAndRefusedValues) {
    // Display timeouts map 15, 30, 60 and 120 seconds to codes 0 to 3; every other value is
    // refused.
    EXPECT_EQ(parse_display_timeout(15), std::uint8_t{0});
    EXPECT_EQ(parse_display_timeout(30), std::uint8_t{1});
    EXPECT_EQ(parse_display_timeout(60), std::uint8_t{2});
    EXPECT_EQ(parse_display_timeout(120), std::uint8_t{3});
    for (std::uint32_t bad : {0u, 45u, 3u, 4294967295u}) {
        EXPECT_EQ(reason_of(parse_display_timeout(bad)),
                  "display timeout must be 15, 30, 60 or 120 seconds");
    }
    EXPECT_EQ(parse_time_step(30), TimeStep::Seconds30);
    EXPECT_EQ(parse_time_step(60), TimeStep::Seconds60);
    // 2^32 + 30 is refused, so the 64-bit value is not cut to 32 bits, which would leave 30,
    // before it is checked.
    for (std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{45}, (std::uint64_t{1} << 32) + 30}) {
        EXPECT_EQ(reason_of(parse_time_step(bad)), "time step must be 30 or 60 seconds");
    }
}

TEST(ParseAlgorithm, Forms) {
    // Surrounding white space is trimmed, '-' is removed anywhere and case is ignored, so
    // "-s-h-a-1-" selects SHA1, but an inner space is kept and "SHA 1" fails; a bare digit also
    // selects an algorithm.
    const std::pair<std::string, Result<Algorithm>> cases[] = {
        {"SHA1", Algorithm::Sha1},
        {" sha1\t", Algorithm::Sha1},
        {"Sha-1", Algorithm::Sha1},
        {"1", Algorithm::Sha1},
        {"-s-h-a-1-", Algorithm::Sha1},
        {"SHA256", Algorithm::Sha256},
        {"sha-256", Algorithm::Sha256},
        {"\xE3\x80\x80"
         "2\xC2\xA0",
         Algorithm::Sha256},
        {"SHA512", std::unexpected(invalid_parameter("algorithm must be SHA1 or SHA256"))},
        {"", std::unexpected(invalid_parameter("algorithm must be SHA1 or SHA256"))},
        {"SHA 1", std::unexpected(invalid_parameter("algorithm must be SHA1 or SHA256"))},
        {"\xEF\xBC\xB3HA1", std::unexpected(invalid_parameter("algorithm must be SHA1 or SHA256"))},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_algorithm(text), expected) << text;
}

TEST(Clock, ClampsToUnsigned32) {
    // Negative times clamp to 0 and anything above 2^32 - 1 clamps to 2^32 - 1.
    EXPECT_EQ(clamp_unix_seconds(-1), 0u);
    EXPECT_EQ(clamp_unix_seconds(-100'000'000'000), 0u);
    EXPECT_EQ(clamp_unix_seconds(0), 0u);
    EXPECT_EQ(clamp_unix_seconds(1'700'000'000), 1'700'000'000u);
    EXPECT_EQ(clamp_unix_seconds(4294967295), 4294967295u);
    EXPECT_EQ(clamp_unix_seconds(4294967296), 4294967295u);
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    const auto now = static_cast<std::int64_t>(unix_now());
    // unix_now is compared with time() taken just before, allowing two seconds of slack.
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
}

}  // namespace
}  // namespace pavon7
