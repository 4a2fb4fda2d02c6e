// Every subcommand run with marker keys, PINs and seeds and the APDU trace on: no marker may
// appear anywhere in what the program writes, as text or as hex.
#include "token_fixture.hpp"

namespace pavon7::cli::test {
namespace {

const std::string KEY = "KeyMarker7Q";
const std::string NEW_KEY_HEX = "A1B2C3D4E5F60718";
const std::string WRONG_KEY = "WrongMarker9Z";
const std::string PIN = "73915046";
const std::string SEED_HEX = "5EED0DDBA11C0FFEE15EED0DDBA11C0FFEE1";
const std::string SEED_B32 = "MZXW6YTBOJRGC4TCMF5HI2LFOJQWQZLZ";

std::string hex_of(const std::string& text) {
    return to_hex(Bytes(text.begin(), text.end()));
}

using Runs = std::vector<std::pair<std::vector<std::string>, int>>;

const std::vector<std::string> MARKERS = {KEY,         hex_of(KEY),       NEW_KEY_HEX,
                                          WRONG_KEY,   hex_of(WRONG_KEY), PIN,
                                          hex_of(PIN), SEED_HEX,          SEED_B32};

// Runs each command line, expects its exit code, and returns everything the runs wrote.
std::string output_of(const Runs& runs) {
    std::string everything;
    for (const auto& [args, code] : runs) {
        const auto r = run_pavon7(args);
        EXPECT_EQ(r.exit_code, code) << args.at(args.size() > 3 ? 3 : 0) << "\n" << r.err;
        everything += r.out + r.err;
    }
    return everything;
}

void expect_no_marker(const std::string& everything) {
    for (const std::string& marker : MARKERS) {
        EXPECT_EQ(everything.find(marker), std::string::npos) << "found " << marker;
    }
}

// Each token subcommand in turn, on one token whose key and PIN the runs change.
TEST_F(TokenRun, NoSecretInTheOutputOfTokenCommands) {
    token()->set_customer_key(Bytes(KEY.begin(), KEY.end()));
    const std::string w = "-w";
    const std::string one = "1";
    const std::string everything = output_of({
        {{"-v", "--key-ascii", KEY, "pin", "set", PIN, w, one}, 0},
        {{"-v", "--key-ascii", KEY, "key", "set", "--new-hex", NEW_KEY_HEX, w, one}, 0},
        {{"-v", "-k", NEW_KEY_HEX, "key", "verify", w, one}, 0},
        {{"-v", "-K", WRONG_KEY, "key", "verify", w, one}, 4},
        {{"-v", "-k", NEW_KEY_HEX, "program", "-x", "1", "--seed", SEED_HEX, "--title", "Marked", w,
          one},
         0},
        {{"-v", "-k", NEW_KEY_HEX, "--json", "program", "-x", "2", "--seed-base32", SEED_B32, w,
          one},
         0},
        {{"-v", "-k", NEW_KEY_HEX, "sync-time", w, one}, 0},
        {{"-v", "-k", NEW_KEY_HEX, "display-timeout", "15", w, one}, 0},
        {{"-v", "-k", NEW_KEY_HEX, "pin", "remove", "--json", w, one}, 0},
        {{"-v", "-k", NEW_KEY_HEX, "info", w, one}, 0},
        {{"readers"}, 0},
        {{"-v", "-ka", NEW_KEY_HEX, "-pn", PIN, w, one}, 4},  // legacy; this key is wrong as text
        {{"-v", "-k", NEW_KEY_HEX, "-sk", hex_of(KEY), "-s", SEED_HEX, "-x", "3", w, one},
         0},  // legacy
        {{"-v", "-k", hex_of(KEY), "reset", "--yes", w, one}, 0},
    });
    EXPECT_NE(everything.find("  >> "), std::string::npos);  // the trace was on
    expect_no_marker(everything);
}

// Runs that never reach the token: the offline code and the parser's refusals.
TEST_F(TokenRun, NoSecretInTheOutputOfOfflineOrRefusedRuns) {
    expect_no_marker(output_of({
        {{"totp", "--seed", SEED_HEX}, 0},
        {{"--json", "totp", "--uri", "otpauth://totp/x?secret=" + SEED_B32}, 0},
        {{"--key-ascii", KEY, "--key", NEW_KEY_HEX, "info"}, 2},
        {{"pin", "set", PIN, SEED_HEX}, 2},
        {{"--key-ascii", KEY, "key", "set", "--new-hex", NEW_KEY_HEX, "--new-ascii", WRONG_KEY}, 2},
        {{"program", "-x", "1", "--seed", SEED_HEX, "--seed-base32", SEED_B32}, 2},
        {{"pin", PIN}, 2},
        {{SEED_B32}, 2},
        {{"--key-ascii", KEY, "info", "--bogus", WRONG_KEY, PIN}, 2},
    }));
}

}  // namespace
}  // namespace pavon7::cli::test
