/*
 * Checks totp_code against fixed vectors and against an HMAC computed with OpenSSL directly. The
 * cases cover both hashes, both step lengths, digit counts from 0 to 12, seeds that differ only by
 * trailing zero bytes, and keys of every length from 0 to 130 bytes. Each call is totp_code(seed,
 * sha256, step60, digits, unix time), and the returned decimal string is compared.
 */
#include "pavon7/totp.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <string>

namespace pavon7 {
namespace {

// Copies the characters as bytes with no terminator, so a 20-character string gives a 20-byte
// seed.
Bytes ascii(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(TotpCode, Rfc6238AppendixB) {
    // SHA-1 rows use this 20-byte seed and SHA-256 rows the 32-byte one below. Both use a
    // 30-second step and 8 digits.
    const Bytes sha1_seed = ascii("12345678901234567890");
    const Bytes sha256_seed = ascii("12345678901234567890123456789012");
    struct Row {
        std::uint64_t time;
        const char* sha1;
        const char* sha256;
    };
    const Row rows[] = {
        {59, "94287082", "46119246"},         {1111111109, "07081804", "68084774"},
        {1111111111, "14050471", "67062674"}, {1234567890, "89005924", "91819424"},
        {2000000000, "69279037", "90698825"}, {20000000000, "65353130", "77737706"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(totp_code(sha1_seed, false, false, 8, row.time), row.sha1) << row.time;
        EXPECT_EQ(totp_code(sha256_seed, true, false, 8, row.time), row.sha256) << row.time;
    }
}

// At a step boundary the code is the RFC 4226 HOTP code of the counter.
TEST(TotpCode, CounterBoundariesAndDigits) {
    const Bytes seed = ascii("12345678901234567890");
    struct Case {
        bool step60;
        std::uint8_t digits;
        std::uint64_t time;
        const char* code;
    };
    // Rows at 29 and 30 seconds, and at 59 and 60 with the 60-second step, sit on either side of a
    // counter change. Digit counts above 10 are zero-padded on the left, and 0 digits gives an
    // empty string.
    const Case cases[] = {
        {false, 6, 0, "755224"},        {false, 6, 29, "755224"},      {false, 6, 30, "287082"},
        {true, 6, 59, "755224"},        {true, 6, 60, "287082"},       {true, 6, 120, "359152"},
        {false, 6, 90, "969429"},       {false, 4, 0, "5224"},         {false, 8, 0, "84755224"},
        {false, 10, 0, "1284755224"},   {false, 10, 30, "1094287082"}, {false, 0, 0, ""},
        {false, 12, 0, "001284755224"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(totp_code(seed, false, c.step60, c.digits, c.time), c.code)
            << c.time << " step60=" << c.step60 << " digits=" << int{c.digits};
    }
    // The truncated value has 31 bits, so it is at most 2147483647. A 10-digit SHA-256 code can
    // therefore never start above '2'. The loop samples 41 times between 0 and about 4.9e9.
    for (std::uint64_t t = 0; t < 5'000'000'000; t += 123'456'789) {
        EXPECT_LE(totp_code(seed, true, false, 10, t)[0], '2');
    }
}

TEST(TotpCode, ZeroExtendedSeedGivesSameCodes) {
    const Bytes seed = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    Bytes extended = seed;
    // HMAC pads any key shorter than the hash block with zero bytes, so the 10-byte seed and the
    // same seed padded to 20 bytes must give equal codes.
    extended.resize(20, 0);
    // A 63-byte key, one byte under the 64-byte block of both hashes, must still yield exactly 8
    // digits.
    Bytes longest(63, 0x5A);
    for (std::uint64_t t : {std::uint64_t{0}, std::uint64_t{1'700'000'000}}) {
        for (bool sha256 : {false, true}) {
            EXPECT_EQ(totp_code(seed, sha256, false, 6, t),
                      totp_code(extended, sha256, false, 6, t));
            EXPECT_EQ(totp_code(longest, sha256, true, 8, t).size(), 8u);
        }
    }
}

// The code from OpenSSL's own HMAC, for keys shorter than, as long as and longer than the
// digest's block, where the key is padded or hashed first.
TEST(TotpCode, MatchesLibraryHmacForEveryKeyLength) {
    for (std::size_t length = 0; length <= 130; ++length) {
        Bytes key(length);
        for (std::size_t i = 0; i < length; ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
        for (bool sha256 : {false, true}) {
            const std::uint64_t time = 1'234'567'890;
            // The 30-second counter for 1234567890 seconds is 41152263, written here as 8
            // big-endian bytes (0x0273EF07).
            const std::array<std::uint8_t, 8> message{0, 0, 0, 0, 0x02, 0x73, 0xEF, 0x07};
            std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
            unsigned int mac_length = 0;
            // HMAC gets a valid pointer even for the empty key, since data() of an empty vector
            // may be null.
            static constexpr std::uint8_t no_key = 0;
            ASSERT_NE(HMAC(sha256 ? EVP_sha256() : EVP_sha1(), key.empty() ? &no_key : key.data(),
                           static_cast<int>(key.size()), message.data(), message.size(), mac.data(),
                           &mac_length),
                      nullptr);
            // Dynamic truncation: the low nibble of the last MAC byte picks a 4-byte window, at
            // most bytes 15 to 18, which fits inside SHA-1's 20. The window's top bit is then
            // cleared.
            const std::size_t offset = mac[mac_length - 1] & 0x0Fu;
            const std::uint32_t truncated = (std::uint32_t{mac[offset] & 0x7Fu} << 24) |
                                            (std::uint32_t{mac[offset + 1]} << 16) |
                                            (std::uint32_t{mac[offset + 2]} << 8) | mac[offset + 3];
            // Reduced to 8 digits and zero-padded on the left, matching totp_code's output.
            const std::string expected = std::to_string(truncated % 100'000'000);
            EXPECT_EQ(totp_code(key, sha256, false, 8, time),
                      std::string(8 - expected.size(), '0') + expected)
                << "key length " << length << (sha256 ? " SHA256" : " SHA1");
        }
    }
}

}  // namespace
}  // namespace pavon7
