// Every command that takes a key, PIN or seed, run to success and stopped as it exits (after
// every exit handler, where the exit_group call has begun): no copy of any of them may be left
// in the process's memory, its stack and its own argument strings included.
#include <algorithm>
#include <filesystem>

#include "../process_inspection.hpp"
#include "pavon7/base32.hpp"
#include "pavon7/hex.hpp"
#include "pavon7/profile.hpp"
#include "token_fixture.hpp"

namespace pavon7::cli::test {
namespace {

const std::string KEY_ASCII = "AsciiKeyMarker7Q";
const std::string SHORT_KEY = "KeyMark7Q";  // held inside the string object, not on the heap
const std::string KEY_HEX = "C0FFEE11D00DFEED5EC2E7AB1E0B5E55";
const std::string NEW_HEX = "A1B2C3D4E5F60718293A4B5C6D7E8F90";
const std::string NEW_ASCII = "NewAsciiKeyMark9";
const std::string PIN = "73915046";
const std::string SEED_HEX = "5EED0DDBA11C0FFEE15EED0DDBA11C0FFEE1ABCD";
const std::string SEED_B32 = "MZXW6YTBOJRGC4TCMF5HI2LFOJQWQZLZ";
const std::string URI = "otpauth://totp/Probe?secret=" + SEED_B32;

std::string bytes_of_hex(const std::string& hex) {
    const Bytes bytes = parse_hex(hex, "marker").value();
    return std::string(bytes.begin(), bytes.end());
}

struct MemoryCase {
    const char* name;
    std::vector<std::string> args;
    std::string token_key;  // the key the token holds, as bytes
    // As typed and in the forms the program makes of them.
    std::vector<std::string> secrets;
    std::map<std::string, std::string> env{};
    // When set, a QR picture of this text is made and its path added to the arguments.
    std::string qr_payload{};
};

std::ostream& operator<<(std::ostream& out, const MemoryCase& c) {
    return out << c.name;
}

// The command line as a listing should show it: each secret typed as a word of its own or
// joined to its option replaced by as many 'x'.
std::string listed(const std::vector<std::string>& args, std::vector<std::string> secrets) {
    std::sort(secrets.begin(), secrets.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string line = std::string(PAVON7_CLI_BINARY) + " ";
    for (std::string word : args) {
        for (const auto& secret : secrets) {
            if (!word.ends_with(secret)) continue;
            word.replace(word.size() - secret.size(), secret.size(), secret.size(), 'x');
            break;
        }
        line += word + " ";
    }
    return line;
}

class SecretsAtExit : public TokenRun, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(SecretsAtExit, NoCopyLeftInMemory) {
    const MemoryCase& c = GetParam();
    token()->set_customer_key(Bytes(c.token_key.begin(), c.token_key.end()));
    std::vector<std::string> args = c.args;
    if (!c.qr_payload.empty()) {
        const std::string picture =
            (std::filesystem::temp_directory_path() / "pavon7-secrets-at-exit.png").string();
        const RunResult made = run_program("/usr/bin/qrencode", {"-o", picture, c.qr_payload});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        args.push_back(picture);
    }
    args.insert(args.end(), {"-w", "5"});
    RunOptions options;
    options.env = c.env;
    const ExitImage image = run_to_exit_image(PAVON7_CLI_BINARY, args, c.secrets, options);
    ASSERT_EQ(image.run.exit_code, 0) << image.run.out << image.run.err;
    std::string places;
    for (const auto& place : image.places) places += place + "\n";
    for (const auto& secret : c.secrets) {
        EXPECT_EQ(image.copies.at(secret), 0u) << "copies of " << secret << ":\n" << places;
    }
    EXPECT_EQ(image.cmdline, listed(args, c.secrets));
}

const std::string KEY_BYTES = bytes_of_hex(KEY_HEX);
const std::string NEW_BYTES = bytes_of_hex(NEW_HEX);
const std::string SEED_BYTES = bytes_of_hex(SEED_HEX);
const std::string SEED_B32_BYTES = [] {
    const Bytes bytes = decode_base32(SEED_B32).value();
    return std::string(bytes.begin(), bytes.end());
}();

INSTANTIATE_TEST_SUITE_P(
    Commands, SecretsAtExit,
    ::testing::Values(
        MemoryCase{
            "KeyVerifyAscii", {"--key-ascii", KEY_ASCII, "key", "verify"}, KEY_ASCII, {KEY_ASCII}},
        MemoryCase{"KeyVerifyHexJoined",
                   {"--key=" + KEY_HEX, "key", "verify"},
                   KEY_BYTES,
                   {KEY_HEX, KEY_BYTES}},
        MemoryCase{"KeyVerifyShortCluster",
                   {"-vk" + KEY_HEX, "key", "verify"},
                   KEY_BYTES,
                   {KEY_HEX, KEY_BYTES}},
        MemoryCase{"KeyVerifyFromEnvironment",
                   {"key", "verify"},
                   KEY_BYTES,
                   {KEY_HEX, KEY_BYTES},
                   {{"PAVON7_KEY", KEY_HEX}}},
        MemoryCase{"KeySetHex",
                   {"-K", KEY_ASCII, "key", "set", "--new-hex", NEW_HEX},
                   KEY_ASCII,
                   {KEY_ASCII, NEW_HEX, NEW_BYTES}},
        MemoryCase{"KeySetAsciiJoined",
                   {"-K=" + KEY_ASCII, "key", "set", "--new-ascii=" + NEW_ASCII},
                   KEY_ASCII,
                   {KEY_ASCII, NEW_ASCII}},
        MemoryCase{
            "PinSet", {"-k", KEY_HEX, "pin", "set", PIN}, KEY_BYTES, {KEY_HEX, KEY_BYTES, PIN}},
        MemoryCase{"PinSetShortKey",
                   {"--key-ascii", SHORT_KEY, "pin", "set", PIN},
                   SHORT_KEY,
                   {SHORT_KEY, PIN}},
        MemoryCase{"ProgramHexSeed",
                   {"-k" + KEY_HEX, "program", "-x", "1", "--seed=" + SEED_HEX},
                   KEY_BYTES,
                   {KEY_HEX, KEY_BYTES, SEED_HEX, SEED_BYTES}},
        MemoryCase{"ProgramBase32Seed",
                   {"--key-ascii", KEY_ASCII, "set", "-x", "2", "--seed-base32", SEED_B32},
                   KEY_ASCII,
                   {KEY_ASCII, SEED_B32}},
        MemoryCase{"ProgramUri",
                   {"program", "-x", "3", "--uri", URI},
                   std::string(FACTORY_CUSTOMER_KEY),
                   {URI, SEED_B32}},
        MemoryCase{"TotpSeed", {"totp", "--seed", SEED_HEX}, KEY_BYTES, {SEED_HEX, SEED_BYTES}},
        // A 32-character text is one vector register's worth for the C library's string
        // functions: a piece left in a register must not land on the cleared stack.
        MemoryCase{
            "TotpBase32Seed", {"totp", "-b", SEED_B32}, KEY_BYTES, {SEED_B32, SEED_B32_BYTES}},
        MemoryCase{"TotpUri", {"totp", "--uri", URI}, KEY_BYTES, {URI, SEED_B32, SEED_B32_BYTES}},
        MemoryCase{
            "TotpQrPicture", {"totp", "--qr"}, KEY_BYTES, {URI, SEED_B32, SEED_B32_BYTES}, {}, URI},
        MemoryCase{"LegacyPin", {"-ka", KEY_ASCII, "-pn", PIN}, KEY_ASCII, {KEY_ASCII, PIN}},
        MemoryCase{"LegacyKeyAndHexSeed",
                   {"-k", KEY_HEX, "-sk", NEW_HEX, "-s", SEED_HEX, "-x", "3"},
                   KEY_BYTES,
                   {KEY_HEX, KEY_BYTES, NEW_HEX, NEW_BYTES, SEED_HEX, SEED_BYTES}},
        MemoryCase{
            "LegacyAsciiKeysAndBase32Seed",
            {"--keyascii", KEY_ASCII, "-ska", NEW_ASCII, "--seedbase32", SEED_B32, "-x", "4"},
            KEY_ASCII,
            {KEY_ASCII, NEW_ASCII, SEED_B32}}),
    [](const ::testing::TestParamInfo<MemoryCase>& param) {
        return std::string(param.param.name);
    });

TEST_F(TokenRun, ListingWhileWaitingShowsNoSecret) {
    // No token on the reader: the program waits, as long as a user takes to present one.
    RunOptions options;
    const auto cmdline =
        cmdline_once_output_has(PAVON7_CLI_BINARY, {"-k" + KEY_HEX, "pin", "set", PIN, "-w", "300"},
                                "[*] Waiting up to 300s", options);
    ASSERT_TRUE(cmdline.has_value());
    EXPECT_EQ(*cmdline, std::string(PAVON7_CLI_BINARY) + " -k" + std::string(KEY_HEX.size(), 'x') +
                            " pin set " + std::string(PIN.size(), 'x') + " -w 300 ");
}

}  // namespace
}  // namespace pavon7::cli::test
