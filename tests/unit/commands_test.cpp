/*
 * Checks the byte layout of the commands that commands.hpp builds, and how token replies are
 * parsed. Builders are called directly with one fixed raw session key, and their headers, lengths
 * and plain payloads are compared with hex literals. GET INFO and FACTORY RESET run against a
 * scripted connection instead. That connection replays its queued replies in order and records
 * every APDU sent in a shared ChannelLog. Secured commands carry their payload followed by a
 * 4-byte MAC, so the tests cut off the last four bytes to reach the payload.
 */
#include "pavon7/commands.hpp"

#include <gtest/gtest.h>

#include "scripted_channel.hpp"

namespace pavon7 {
namespace {

using testing::ChannelLog;
using testing::hex;
using testing::scripted_connection;

// Built once on first use and shared by every test in this file.
const SessionKey& test_key() {
    static const SessionKey key = SessionKey::from_raw_key(hex("000102030405060708090A0B0C0D0E0F"));
    return key;
}

// The two cases together show the layout. Template 81 holds the total length 0x11, then 1F 01 with
// the display timeout, then 0F 04 with the time as four big-endian bytes (0x01020304 gives 01 02
// 03 04). Next comes 86 06 holding 0A 01 with the algorithm (02 for Sha256, 01 when left at its
// default). Last is the tag and value passed as the second and third arguments (6 gives 06, 60
// gives 3C).
TEST(ConfigTlv, LayoutByteForByte) {
    const ProfileConfig config{.time = 1'700'000'000,
                               .digits = 6,
                               .display_timeout = 1,
                               .algorithm = Algorithm::Sha256,
                               .step60 = false};
    EXPECT_EQ(build_config_tlv(config, 0x0B, 6),
              hex("81 11 1F 01 01 0F 04 65 53 F1 00 86 06 0A 01 02 0B 01 06"));
    const ProfileConfig sha1{.time = 0x01020304, .digits = 8, .display_timeout = 3};
    EXPECT_EQ(build_config_tlv(sha1, 0x0D, 60),
              hex("81 11 1F 01 03 0F 04 01 02 03 04 86 06 0A 01 01 0D 01 3C"));
}

// build_set_config yields two secured commands for the same profile, P2 = 3. Each carries the
// 19-byte config template plus a 4-byte MAC. Their first 16 bytes must match, so only the trailing
// element differs.
TEST(SetConfig, TwoCommandsDifferOnlyInTheLastElement) {
    const ProfileConfig config{.time = 1'700'000'000, .digits = 8, .display_timeout = 2};
    const auto commands = build_set_config(test_key(), 3, config);
    for (const auto& command : commands) {
        EXPECT_EQ(command.header, (std::array<std::uint8_t, 4>{0x84, 0xD4, 0x01, 0x03}));
        ASSERT_EQ(command.data.size(), 19u + 4u);
    }
    EXPECT_TRUE(std::equal(commands[0].data.begin(), commands[0].data.begin() + 16,
                           commands[1].data.begin()));
    // The first command ends with tag 0D and 0x1E (30) because step60 is false; the second ends
    // with tag 0B and the digit count 8.
    EXPECT_EQ(Bytes(commands[0].data.begin() + 16, commands[0].data.begin() + 19), hex("0D 01 1E"));
    EXPECT_EQ(Bytes(commands[1].data.begin() + 16, commands[1].data.begin() + 19), hex("0B 01 08"));

    // With step60 set, the first command's last element becomes 0D 01 3C, that is 60.
    const auto step60 = build_set_config(test_key(), 0, {.digits = 6, .step60 = true});
    EXPECT_EQ(Bytes(step60[0].data.begin() + 16, step60[0].data.begin() + 19), hex("0D 01 3C"));
}

TEST(SecuredCommands, HeadersPayloadsAndLengths) {
    struct Case {
        const char* name;
        ApduCommand command;
        const char* header;
        std::size_t data_length;    // the wire Lc: payload + MAC
        const char* plain_payload;  // for the unencrypted ones
    };
    // Encrypted payloads are padded to whole 16-byte blocks, which gives these lengths. A PIN of 1
    // or 8 digits pads to 16, so 16 + 4 = 0x14. A 20-byte seed pads to 32 and a 32-byte one stays
    // 32, both 0x24. 63 bytes pad to 64, giving 0x44. A customer key of any length becomes 00 plus
    // a 16-byte digest, 17 bytes padded to 32, so 1 and 100 bytes both give 0x24. Profile numbers
    // for seed and title land in P2.
    const Case cases[] = {
        {"set time", build_set_time(test_key(), 0x6553F100), "84 D4 01 00", 0x0C,
         "81 06 0F 04 65 53 F1 00"},
        {"display timeout", build_display_timeout(test_key(), 2), "84 D4 01 00", 0x09,
         "81 03 1F 01 02"},
        {"pin on", build_pin_switch(test_key(), 1), "84 D4 01 00", 0x09, "81 03 2C 01 01"},
        {"pin off", build_pin_switch(test_key(), 0), "84 D4 01 00", 0x09, "81 03 2C 01 00"},
        {"pin of 8 digits", build_set_pin(test_key(), "12345678"), "84 E0 00 00", 0x14, nullptr},
        {"pin of 1 digit", build_set_pin(test_key(), "7"), "84 E0 00 00", 0x14, nullptr},
        {"seed of 20 bytes", build_set_seed(test_key(), 4, Bytes(20, 0x33)), "84 C5 01 04", 0x24,
         nullptr},
        {"seed of 32 bytes", build_set_seed(test_key(), 9, Bytes(32, 0x33)), "84 C5 01 09", 0x24,
         nullptr},
        {"seed of 63 bytes", build_set_seed(test_key(), 0, Bytes(63, 0x33)), "84 C5 01 00", 0x44,
         nullptr},
        {"title", build_set_title(test_key(), 5, "Mail"), "84 D5 00 05", 0x14, nullptr},
        {"key of 1 byte", build_set_customer_key(test_key(), hex("41")), "84 D7 00 00", 0x24,
         nullptr},
        {"key of 100 bytes", build_set_customer_key(test_key(), Bytes(100, 0x41)), "84 D7 00 00",
         0x24, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes header = hex(c.header);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), c.command.header.begin()));
        EXPECT_EQ(c.command.data.size(), c.data_length);
        // Null marks the encrypted cases; their ciphertext is checked in the next test.
        if (c.plain_payload) {
            EXPECT_EQ(Bytes(c.command.data.begin(), c.command.data.end() - 4),
                      hex(c.plain_payload));
        }
    }
}

// Rebuilds each secret's expected ciphertext by hand: the plaintext is padded with 80 and zeros to
// a block boundary, then encrypted with SM4-ECB under the test key. The lambda drops the MAC.
TEST(SecuredCommands, SecretsTravelPaddedAndEncrypted) {
    const auto encrypted = [](const ApduCommand& c) {
        return Bytes(c.data.begin(), c.data.end() - 4);
    };
    // The ASCII digits 31..38 fill 8 bytes, then 80 and seven zeros complete the block.
    EXPECT_EQ(encrypted(build_set_pin(test_key(), "12345678")),
              sm4_ecb_encrypt(test_key(), hex("3132333435363738 80 00000000000000")));
    Bytes seed20(20, 0xA5);
    Bytes padded20 = seed20;
    padded20.push_back(0x80);
    padded20.resize(32, 0x00);
    EXPECT_EQ(encrypted(build_set_seed(test_key(), 1, seed20)),
              sm4_ecb_encrypt(test_key(), padded20));
    // A 32-byte seed is already aligned and does not end like padding, so it is encrypted with no
    // bytes added.
    const Bytes seed32(32, 0xA5);
    EXPECT_EQ(encrypted(build_set_seed(test_key(), 1, seed32)),
              sm4_ecb_encrypt(test_key(), seed32));
    // Unpadded, this ending would be taken for padding: one zero byte goes first.
    Bytes seed48(48, 0xA5);
    // Ending in 80 00, an aligned 48-byte seed would look padded. The builder appends 00 to get 49
    // bytes, which pad_block then fills out to 64.
    seed48[46] = 0x80;
    seed48[47] = 0x00;
    Bytes kept48 = seed48;
    kept48.push_back(0x00);
    EXPECT_EQ(encrypted(build_set_seed(test_key(), 1, seed48)),
              sm4_ecb_encrypt(test_key(), pad_block(kept48)));
    // 00, then the first 16 bytes of SHA-1("abc"), padded to 32.
    EXPECT_EQ(encrypted(build_set_customer_key(test_key(), hex("616263"))),
              sm4_ecb_encrypt(test_key(), hex("00 A9993E364706816ABA3E25717850C26C 80 "
                                              "0000000000000000000000000000")));
}

// Appends the success status word 90 00 so the scripted reply reads as a successful exchange.
Bytes info_reply(const char* data) {
    Bytes reply = hex(data);
    reply.push_back(0x90);
    reply.push_back(0x00);
    return reply;
}

// The cases show the reply layout get_info reads. There are three leading bytes, then a serial
// length at byte 3, that many serial bytes, two more bytes, and a 4-byte big-endian clock;
// anything after the clock is ignored. Trailing zero bytes are trimmed from the serial but zeros
// elsewhere stay, and invalid UTF-8 becomes U+FFFD (EF BF BD).
TEST(GetInfo, ParsesSerialAndClock) {
    struct Case {
        const char* name;
        const char* data;
        std::string serial;
        std::uint32_t time;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"shortest with a 2-byte serial", "00 00 00 02 41 42 FF FF 65 53 F1 00", "AB",
         1'700'000'000},
        {"trailing zeros dropped", "02 11 11 0B 3832363635383631 000000 0F 04 00 00 00 01",
         "82665861", 1},
        {"zeros inside and in front kept", "00 00 00 04 00 41 00 42 00 00 FF FF FF FF", "\0A\0B"s,
         0xFFFFFFFF},
        {"bytes after the clock ignored", "00 00 00 00 00 00 00 00 00 2A 99 99", "", 42},
        {"invalid UTF-8 replaced", "00 00 00 02 41 FF 00 00 00 00 00 00", "A\xEF\xBF\xBD", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<ChannelLog>();
        auto card = scripted_connection(log, {info_reply(c.data)});
        auto info = get_info(*card);
        ASSERT_TRUE(info) << info.error().display();
        EXPECT_EQ(info->serial, c.serial);
        EXPECT_EQ(info->time, c.time);
        // Every case must send exactly one APDU, GET INFO with data 02 11, whatever the reply
        // holds.
        EXPECT_EQ(log->sent, std::vector<Bytes>{hex("80 41 00 00 02 02 11")});
    }
}

// A reply shorter than 4 bytes fails before the serial length is read. After that, the declared
// serial and the 6 bytes following it must fit. Length 5 with 4 serial bytes is a truncated
// serial, and a clock one byte short is a truncated time. The message includes a hex dump of the
// data.
TEST(GetInfo, RefusesRepliesTooShortForTheirOwnStructure) {
    struct Case {
        const char* data;
        const char* text;
    };
    const Case cases[] = {
        {"", "malformed response from token: GET INFO: response too short ()"},
        {"01 02 03", "malformed response from token: GET INFO: response too short (010203)"},
        {"00 00 00 05 41 42 43 44",
         "malformed response from token: GET INFO: truncated serial (0000000541424344)"},
        {"00 00 00 02 41 42 FF FF 65 53 F1",
         "malformed response from token: GET INFO: truncated time (0000000241 42FFFF6553F1)"},
    };
    for (const auto& c : cases) {
        auto card = scripted_connection(std::make_shared<ChannelLog>(), {info_reply(c.data)});
        auto info = get_info(*card);
        ASSERT_FALSE(info) << c.data;
        EXPECT_TRUE(info.error().is<error::MalformedResponse>());
        // Spaces are removed from both texts so the comparison ignores how the dump groups its hex
        // digits.
        std::string expected = c.text;
        std::erase(expected, ' ');
        std::string actual = info.error().display();
        std::erase(actual, ' ');
        EXPECT_EQ(actual, expected);
    }
    // A reply that is only a non-9000 status word maps to a command failure, not to a malformed
    // response.
    auto refused = scripted_connection(std::make_shared<ChannelLog>(), {hex("6D 00")});
    EXPECT_EQ(get_info(*refused).error().display(),
              "GET INFO failed: token returned SW 6D00 (instruction not supported)");
}

// Only the exact eight characters 82665861 at the very start count; shorter strings, a different
// first digit or a leading blank fail.
TEST(ModelPrefix, NeedsAllEightCharacters) {
    const std::pair<const char*, bool> cases[] = {
        {"82665861", true}, {"8266586100471193", true}, {"8266586", false},
        {"", false},        {"92665861", false},        {" 82665861", false},
    };
    for (const auto& [serial, expected] : cases)
        EXPECT_EQ(has_model_prefix(serial), expected) << serial;
}

// The first call consumes the 90 00 reply and logs one header-only APDU with no Lc or data. The
// second call consumes 69 85, and that status is reported in CommandFailed under the factory reset
// label.
TEST(FactoryReset, SendsHeaderOnlyWithoutAuthentication) {
    auto log = std::make_shared<ChannelLog>();
    auto card = scripted_connection(log, {hex("90 00"), hex("69 85")});
    EXPECT_TRUE(send_factory_reset(*card));
    EXPECT_EQ(log->sent, std::vector<Bytes>{hex("80 56 00 00")});
    EXPECT_EQ(send_factory_reset(*card).error(),
              TokenError(error::CommandFailed{LABEL_FACTORY_RESET, {0x6985}}));
}

}  // namespace
}  // namespace pavon7
