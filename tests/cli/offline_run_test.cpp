// Runs of the built program that need no reader: the parser's answers through the real
// process, the offline code, and what happens when the output cannot be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process.hpp"

namespace pavon7::cli {
namespace {

using test::run_pavon7;
using test::RunOptions;
using testing::HasSubstr;
using testing::StartsWith;

TEST(OfflineRun, TotpPrintsCodeAndValidity) {
    const auto text = run_pavon7({"totp", "--seed-base32", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ",
                                  "--digits", "8", "--time", "59"});
    EXPECT_EQ(text.exit_code, 0);
    // The expected figures fit the step minus the time modulo the step: 59 seconds into a
    // 30-second step leaves 1 second, and at 60 a new step starts with all 30.
    EXPECT_EQ(text.out, "94287082  (valid for 1s)\n");
    EXPECT_EQ(text.err, "");

    // -s takes the seed in hexadecimal rather than Base32, and --json turns the line into an
    // indented object.
    const auto json = run_pavon7({"totp", "-s", "3132333435363738393031323334353637383930", "-d",
                                  "8", "-t", "60", "--json"});
    EXPECT_EQ(json.out, "{\n  \"code\": \"37359152\",\n  \"valid_for_seconds\": 30\n}\n");

    // Digits and period come from the URI itself. 119 modulo 60 is 59, leaving 1 second, and step
    // 1 of 60 seconds gives the same counter as time 59 with 30-second steps, hence the same code.
    const auto uri =
        run_pavon7({"totp", "--uri",
                    "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8&period=60",
                    "--time", "119"});
    EXPECT_EQ(uri.out, "94287082  (valid for 1s)\n");  // 8 digits, 60-second step
}

TEST(OfflineRun, TotpOfASeedWithOneMoreZeroByteIsTheSame) {
    // HMAC pads its key with zero bytes, so the seed a token keeps with one zero byte added
    // shows the seed's codes; the seed cut short as padding does not.
    const std::string seed32 = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E80";
    // The seeds hold 32 and 48 bytes. The cut keeps 31 and 46 bytes, dropping trailing bytes not
    // all zero, while adding "00" gives 33 and 49 bytes, still below the 64-byte block of SHA-1
    // and SHA-256.
    const std::string seed48 =
        "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C"
        "2D8000";
    struct Case {
        std::string seed;
        std::string cut;
    };
    for (const auto& [seed, cut] :
         {Case{seed32, seed32.substr(0, 62)}, Case{seed48, seed48.substr(0, 92)}}) {
        for (const char* algo : {"sha1", "sha256"}) {
            // Time and algorithm are fixed, so any change in the printed code comes from the seed
            // alone; a failing run reports its standard error.
            const auto code = [algo](const std::string& hex) {
                const auto r = run_pavon7({"totp", "-s", hex, "--algo", algo, "-t", "1111111109"});
                EXPECT_EQ(r.exit_code, 0) << r.err;
                return r.out;
            };
            const std::string given = code(seed);
            EXPECT_EQ(code(seed + "00"), given) << seed << " " << algo;
            EXPECT_NE(code(cut), given) << seed << " " << algo;
        }
    }
}

TEST(OfflineRun, ProgramErrorsInTextAndJson) {
    const auto text = run_pavon7({"totp"});
    // Program errors exit with 1. In text mode the message goes to standard error behind the [-]
    // mark, while --json writes a one-line object to standard output and leaves standard error
    // empty.
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_EQ(text.err, "[-] give a seed (--seed, --seed-base32, --uri or --qr)\n");
    EXPECT_EQ(text.out, "");

    const auto json = run_pavon7({"totp", "--random-seed", "--json"});
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_EQ(json.out, "{\"error\":\"--random-seed makes no sense here\",\"exit_code\":1}\n");
    EXPECT_EQ(json.err, "");

    // --json before the subcommand works the same, and the double quote in the bad Base32 text is
    // backslash-escaped inside the JSON string.
    const auto bad = run_pavon7({"--json", "totp", "-b", "AB\"1"});
    EXPECT_EQ(
        bad.out,
        "{\"error\":\"invalid parameter: invalid Base32 character '\\\"'\",\"exit_code\":1}\n");
}

TEST(OfflineRun, PathThatIsNotUtf8StaysValidJson) {
    const auto r = run_pavon7({"--json", "totp", "--qr", "/nonexistent/\xff.png"});
    EXPECT_EQ(r.exit_code, 1);
    // The byte of the path that is not UTF-8 comes back as the three bytes of the replacement
    // character, so the object stays valid JSON.
    EXPECT_EQ(
        r.out,
        "{\"error\":\"invalid parameter: can't open /nonexistent/\xEF\xBF\xBD.png: No such file or "
        "directory\",\"exit_code\":1}\n");
}

TEST(OfflineRun, ParserAnswersThroughTheProcess) {
    // With no arguments the parser exits with 2 and prints usage with examples; once PAVON7_READER
    // is set, even empty, the missing-subcommand error is expected instead.
    const auto empty = run_pavon7({});
    EXPECT_EQ(empty.exit_code, 2);
    EXPECT_THAT(empty.err, HasSubstr("Examples:"));
    EXPECT_EQ(empty.out, "");

    const auto with_env = run_pavon7({}, RunOptions{.env = {{"PAVON7_READER", ""}}});
    EXPECT_EQ(with_env.exit_code, 2);
    EXPECT_THAT(with_env.err, HasSubstr("a subcommand is required"));

    const auto help = run_pavon7({"help", "totp"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.out, StartsWith("Compute the current TOTP code"));

    const auto version = run_pavon7({"-V"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "pavon7 2.0.0\n");

    // Parser errors keep exit code 2 and plain text even under --json, with nothing on standard
    // output and no [-] mark.
    const auto unknown = run_pavon7({"--json", "info", "--bogus"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_THAT(unknown.err, StartsWith("error: unexpected argument at position 3"));
    EXPECT_THAT(unknown.err, testing::Not(HasSubstr("[-]")));
}

// Global options alone name no action: the usage error, before any reader or key is touched.
TEST(OfflineRun, GlobalOptionsAloneDoNotLogIn) {
    // Each list holds global options only; besides the usage error, the -K value must not be
    // echoed.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--json"}, {"-v", "--wait", "0"}, {"-r", "nfc"}, {"-K=secret", "--json"}}) {
        const auto r = run_pavon7(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("error: a subcommand is required but one was not provided"));
        EXPECT_THAT(r.err, testing::Not(HasSubstr("factory")));
        EXPECT_THAT(r.err, testing::Not(HasSubstr("secret")));
    }
    const auto help = run_pavon7({"help", "help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: pavon7 help [COMMAND]..."));
}

TEST(OfflineRun, ColourOnlyWhenAskedOrOnATerminal) {
    // infp is no subcommand, so each run prints an error. This captured run has no colour unless
    // CLICOLOR_FORCE is set, and NO_COLOR overrides it.
    const auto plain = run_pavon7({"infp"});
    EXPECT_EQ(plain.err.find('\x1b'), std::string::npos);
    const auto forced = run_pavon7({"infp"}, RunOptions{.env = {{"CLICOLOR_FORCE", "1"}}});
    EXPECT_NE(forced.err.find("\x1b["), std::string::npos);
    const auto vetoed =
        run_pavon7({"infp"}, RunOptions{.env = {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}});
    EXPECT_EQ(vetoed.err.find('\x1b'), std::string::npos);
}

TEST(OfflineRun, UnwritableOutputIsAFailureNotACrash) {
    // Standard output is closed early, and the expected result is exit code 1 with a message on
    // standard error.
    const auto r =
        run_pavon7({"totp", "-b", "JBSWY3DPEHPK3PXP"}, RunOptions{.close_stdout_early = true});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("[-] can't write to standard output"));
}

}  // namespace
}  // namespace pavon7::cli
