/*
 * Tests the cryptographic helpers: SM4-ECB, the SHA-1-derived session key, block padding and its
 * detection, seed padding, and the CBC-MAC that secure messaging appends. Most checks rebuild an
 * expected value from lower-level helpers inside the test and compare it with the higher-level
 * result, so a change in one helper shows up as a mismatch. The OpensslFixture tests compare
 * against byte strings read from a fixture file at runtime. The authentication test drives
 * authenticate through a scripted connection.
 */
#include "pavon7/crypto.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "pavon7/commands.hpp"
#include "pavon7/session.hpp"
#include "scripted_channel.hpp"

namespace pavon7 {
namespace {

using testing::ChannelLog;
using testing::hex;
using testing::text_bytes;
using testing::wire;

// Published example of the SM4 standard: key = plaintext.
TEST(Sm4, KnownAnswer) {
    const Bytes key = hex("0123456789ABCDEFFEDCBA9876543210");
    const SessionKey session_key = SessionKey::from_raw_key(key);
    // Encrypting the key under itself must give the published ciphertext.
    EXPECT_EQ(sm4_ecb_encrypt(session_key, key), hex("681EDF34D206965E86B3E94F536E4246"));

    // ECB: equal blocks give equal cipher blocks, each on its own.
    Bytes two_blocks = key;
    two_blocks.insert(two_blocks.end(), key.begin(), key.end());
    // Two equal input blocks must yield the same cipher block twice, so no chaining happens
    // between blocks.
    EXPECT_EQ(sm4_ecb_encrypt(session_key, two_blocks),
              hex("681EDF34D206965E86B3E94F536E4246 681EDF34D206965E86B3E94F536E4246"));
    // Empty input is accepted and gives empty output.
    EXPECT_TRUE(sm4_ecb_encrypt(session_key, {}).empty());
}

TEST(Sm4, KeyFromCustomerKeyIsTheFirst16BytesOfSha1) {
    // SHA-1("abc") = A9993E364706816ABA3E25717850C26C9CD0D89D
    EXPECT_EQ(customer_key_digest(text_bytes("abc")), hex("A9993E364706816ABA3E25717850C26C"));
    // A session key derived from a customer key must encrypt exactly like a raw key equal to the
    // truncated digest.
    const Bytes block = hex("00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(
        sm4_ecb_encrypt(SessionKey::from_customer_key(text_bytes("abc")), block),
        sm4_ecb_encrypt(SessionKey::from_raw_key(hex("A9993E364706816ABA3E25717850C26C")), block));
}

// ends_like_padding is true only for non-empty input made of whole 16-byte blocks whose last block
// ends in 80 followed by zero to 14 zeros. An 80 as the first byte of the last block with 15 zeros
// after it does not count, and neither does an 80 ending an unaligned 20-byte input.
TEST(EndsLikePadding, WholeBlocksEndingInMarkerAndUpTo14Zeros) {
    struct Case {
        std::string hex;
        bool expected;
    };
    const std::vector<Case> cases{
        {std::string(30, 'A') + "80", true},  // 16 bytes ending in 80
        {std::string(30, 'A') + "81", false},
        {std::string(30, 'A') + "00", false},    // zeros without the marker
        {std::string(62, 'A') + "8000", false},  // 33 bytes: not whole blocks
        {std::string(60, 'A') + "8000", true},   // 32 bytes, 80 00
        {"AA80" + std::string(28, '0'), true},   // 80 and 14 zeros
        {"80" + std::string(30, '0'), false},    // 80 and 15 zeros
        {std::string(38, 'A') + "80", false},    // 20 bytes: padded on the wire
        {"", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ends_like_padding(hex(text)), expected) << text;
    }
}

TEST(PadBlock, AddsMarkerOnlyWhenUnaligned) {
    struct Case {
        std::size_t in;
        std::size_t out;
    };
    // Inputs of length 0 or a multiple of 16 come back unchanged. Any other length gets 80 and
    // then zeros up to the next multiple of 16, so 17 becomes 32 and 63 becomes 64.
    for (const auto& [in, out] : {Case{0, 0}, Case{1, 16}, Case{15, 16}, Case{16, 16}, Case{17, 32},
                                  Case{20, 32}, Case{32, 32}, Case{63, 64}}) {
        const Bytes input(in, 0x11);
        const Bytes padded = pad_block(input);
        ASSERT_EQ(padded.size(), out) << in;
        EXPECT_TRUE(std::equal(input.begin(), input.end(), padded.begin())) << in;
        // The marker and zero fill are checked only when bytes were added.
        if (out > in) {
            EXPECT_EQ(padded[in], 0x80) << in;
            EXPECT_TRUE(std::all_of(padded.begin() + static_cast<std::ptrdiff_t>(in) + 1,
                                    padded.end(), [](std::uint8_t b) { return b == 0; }))
                << in;
        }
    }
}

// Builds seeds filled with 5C that end in the given bytes. Aligned seeds ending like padding must
// get one 00 before pad_block. Endings of 81, and the unaligned lengths 20, 15 and 63, go to
// pad_block unchanged.
TEST(PadSeed, ASeedEndingLikePaddingGetsOneZeroByteBeforeThePadding) {
    struct Case {
        std::size_t length;
        const char* ending;
        bool zero_added;
    };
    const Case cases[] = {
        {16, "80", true},  {16, "8000", true}, {16, "800000", true}, {16, "81", false},
        {32, "80", true},  {32, "8000", true}, {32, "800000", true}, {32, "81", false},
        {48, "80", true},  {48, "8000", true}, {48, "800000", true}, {48, "81", false},
        {20, "80", false}, {15, "80", false},  {63, "8000", false},
    };
    for (const auto& c : cases) {
        const Bytes ending = hex(c.ending);
        Bytes seed(c.length - ending.size(), 0x5C);
        seed.insert(seed.end(), ending.begin(), ending.end());
        Bytes expected = seed;
        if (c.zero_added) expected.push_back(0x00);
        EXPECT_EQ(pad_seed(seed), pad_block(expected)) << c.length << " " << c.ending;
    }
}

// The MAC input is the header with class 80 instead of the 84 that is sent, then the payload
// length, then the payload, padded and run through CBC. The MAC is the first 4 bytes of the final
// cipher block. The payload itself travels unencrypted.
TEST(SecureMessaging, MacCoversPaddedHeaderLengthAndPayload) {
    const SessionKey key = SessionKey::from_raw_key(hex("0123456789ABCDEFFEDCBA9876543210"));
    const auto mac_of = [&](const ApduCommand& c) { return Bytes(c.data.end() - 4, c.data.end()); };

    // 11-byte payload: the MAC input is exactly one block, so the MAC is its plain encryption.
    const Bytes payload11 = hex("0102030405060708090A0B");
    const ApduCommand one_block = wrap_secure_command(key, 0xD5, 0x00, 0x02, payload11);
    Bytes input = hex("80 D5 00 02 0B");
    input.insert(input.end(), payload11.begin(), payload11.end());
    // 4 header bytes + 1 length byte + 11 payload bytes = 16, so pad_block adds nothing.
    ASSERT_EQ(input.size(), 16u);
    const Bytes single = sm4_ecb_encrypt(key, input);
    EXPECT_EQ(mac_of(one_block), Bytes(single.begin(), single.begin() + 4));
    EXPECT_EQ(one_block.header, (std::array<std::uint8_t, 4>{0x84, 0xD5, 0x00, 0x02}));
    EXPECT_EQ(Bytes(one_block.data.begin(), one_block.data.end() - 4), payload11);

    // 16-byte payload: 21-byte MAC input padded to two blocks, chained.
    const Bytes payload16(16, 0x5A);
    const ApduCommand two_blocks = wrap_secure_command(key, 0xC5, 0x01, 0x00, payload16);
    Bytes padded = hex("80 C5 01 00 10");
    padded.insert(padded.end(), payload16.begin(), payload16.end());
    // 5 + 16 = 21 bytes, padded to 32.
    padded = pad_block(padded);
    ASSERT_EQ(padded.size(), 32u);
    Bytes first = sm4_ecb_encrypt(key, ByteView(padded).first(16));
    // Chains by hand: the first block is encrypted with nothing XORed in, i.e. a zero IV. Its
    // cipher block is then XORed into the second plain block and encrypted again.
    for (std::size_t i = 0; i < 16; ++i) first[i] ^= padded[16 + i];
    const Bytes last = sm4_ecb_encrypt(key, first);
    EXPECT_EQ(mac_of(two_blocks), Bytes(last.begin(), last.begin() + 4));
    // 16 payload bytes plus the 4-byte MAC; the wire Lc differs from the 0x10 inside the MAC
    // input.
    EXPECT_EQ(two_blocks.data.size(), 20u);
}

TEST(CryptoDeathTest, UnalignedInputIsAProgrammingError) {
    const SessionKey key = SessionKey::from_raw_key(hex("0123456789ABCDEFFEDCBA9876543210"));
    // Unaligned input aborts with these messages instead of being padded.
    EXPECT_DEATH((void)sm4_ecb_encrypt(key, Bytes(15, 0)), "ECB input must be block aligned");
    EXPECT_DEATH((void)sm4_cbc_mac(key, Bytes(17, 0)), "CBC input must be block aligned");
}

// Commands computed by tests/data/secure-messaging/make-fixtures.sh with the openssl tool.
class OpensslFixture : public ::testing::Test {
  protected:
    // Reads name=value lines and splits each at the first '='. Lines without '=' are skipped, and
    // a repeated name keeps its last value.
    void SetUp() override {
        std::ifstream in(PAVON7_TEST_DATA_DIR "/secure-messaging/expected.txt");
        ASSERT_TRUE(in) << "missing fixture";
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    // at() throws std::out_of_range when the fixture lacks the name, which fails the test.
    const std::string& value(const std::string& name) { return values_.at(name); }
    SessionKey key() {
        // Goes through from_customer_key, so the key is the first 16 bytes of SHA-1 of the ASCII
        // text.
        return SessionKey::from_customer_key(text_bytes(value("customer_key_ascii")));
    }

  private:
    std::map<std::string, std::string> values_;
};

TEST_F(OpensslFixture, SecuredCommandsMatchByteForByte) {
    // wire() gives the full APDU bytes, which are compared with the fixture.
    EXPECT_EQ(wire(build_display_timeout(key(), 2)), hex(value("set_display_timeout_2")));
    EXPECT_EQ(wire(build_set_seed(key(), 3, hex(value("seed_profile3")))),
              hex(value("set_seed_profile3")));
}

TEST_F(OpensslFixture, AuthenticationCryptogramMatches) {
    auto log = std::make_shared<ChannelLog>();
    // The fixture's challenge gets a 90 00 status word; the second scripted reply accepts the
    // cryptogram.
    Bytes challenge_reply = hex(value("challenge"));
    challenge_reply.push_back(0x90);
    challenge_reply.push_back(0x00);
    TokenSession session(testing::scripted_connection(log, {challenge_reply, hex("90 00")}));
    ASSERT_TRUE(authenticate(session, text_bytes(value("customer_key_ascii"))));
    ASSERT_EQ(log->sent.size(), 2u);
    // GET CHALLENGE goes first, then the EXTERNAL AUTHENTICATE command, which must match the
    // fixture byte for byte.
    EXPECT_EQ(log->sent[0], hex("80 4B 08 00 01 00"));
    EXPECT_EQ(log->sent[1], hex(value("external_authenticate")));
}

}  // namespace
}  // namespace pavon7
