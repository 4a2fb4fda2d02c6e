// program (alias set) against the emulated token: what lands on the token, the lines, the
// document, and the expected code.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "pavon7/base32.hpp"
#include "pavon7/clock.hpp"
#include "pavon7/hex.hpp"
#include "pavon7/testbed/padding_seeds.hpp"
#include "pavon7/totp.hpp"
#include "token_fixture.hpp"

namespace pavon7::cli::test {
namespace {

using nlohmann::json;
using testing::HasSubstr;

// Test images live under the QR directory of the test data; paths are built by appending a file
// name.
const std::string QR_DIR = std::string(PAVON7_TEST_DATA_DIR) + "/qr/";

// Zero-pads a seed to 20 bytes and leaves longer ones as they are: the 16 base32 characters used
// below decode to 10 bytes, which the token stores as 20, matching the "writing seed (20 bytes)"
// line.
Bytes padded_to_20(Bytes seed) {
    seed.resize(std::max<std::size_t>(seed.size(), 20), 0);
    return seed;
}

TEST_F(TokenRun, ProgramsBase32SeedWithTitleAndShowsTheCode) {
    token();
    // program with no settings options writes defaults: SHA1, six digits, a 30-second step and
    // display timeout 1, shown as "display off after 30s".
    const auto r = run_cli({"program", "-x", "1", "--seed-base32", "JBSWY3DPEHPK3PXP", "--title",
                            "GitHub", "-w", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes seed = padded_to_20(*decode_base32("JBSWY3DPEHPK3PXP"));
    const emu::ProfileState p = token()->profile(1);
    EXPECT_EQ(p.seed, seed);
    EXPECT_EQ(p.title, "GitHub");
    EXPECT_EQ(p.digits, 6);
    EXPECT_EQ(p.step_seconds, 30);
    EXPECT_EQ(p.algorithm, 1);
    EXPECT_EQ(token()->display_timeout(), 1);
    // The clock is loaded from this computer's time, within three seconds.
    EXPECT_NEAR(static_cast<double>(token()->clock()), static_cast<double>(unix_now()), 3);
    expect_lines(
        r.out,
        {FACTORY_KEY_WARNING, WAITING, "\\[\\*\\] Using reader: .*", FOUND,
         R"(\[\*\] Authenticated)",
         R"(\[\*\] Profile 1: clock \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC, SHA1, 6 digits, 30s step, display off after 30s)",
         R"(\[\*\] Profile 1: title 'GitHub')", R"(\[\*\] Profile 1: writing seed \(20 bytes\))",
         R"(\[\+\] Done\. The token should now display \d{6} for profile 1)"});
    const std::string last = lines_of(r.out).back();
    // The code is the six characters after "display " in the last line.
    const std::string code = last.substr(last.find("display ") + 8, 6);
    const std::uint64_t now = unix_now();
    // The earlier time is also accepted, for a run that crosses a step boundary between
    // programming and this check.
    EXPECT_TRUE(code == totp_code(seed, false, false, 6, now) ||
                code == totp_code(seed, false, false, 6, now - 10));
    // In text mode all progress lines go to stdout, so stderr stays empty on success.
    EXPECT_EQ(r.err, "");
}

TEST_F(TokenRun, ProgramJsonDocumentAndSettingsFromUri) {
    token();
    const auto r =
        run_cli({"set", "-x", "4", "--json", "-w", "1", "--sleep", "60", "--uri",
                 "otpauth://totp/ACME:alice@acme.test?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
                 "&algorithm=SHA256&digits=8&period=60&issuer=ACME"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["profile"], 4);
    EXPECT_EQ(doc["config_written"], true);
    EXPECT_EQ(doc["title"], "ACME");
    EXPECT_EQ(doc["expected_code"].get<std::string>().size(), 8u);
    // Exactly four keys: a given seed is never echoed back in the document.
    EXPECT_EQ(doc.size(), 4u);
    const emu::ProfileState p = token()->profile(4);
    EXPECT_EQ(p.algorithm, 2);
    EXPECT_EQ(p.digits, 8);
    EXPECT_EQ(p.step_seconds, 60);
    EXPECT_EQ(p.title, "ACME");
    // --sleep 60 stores display timeout 2.
    EXPECT_EQ(token()->display_timeout(), 2);
    // With --json the progress lines move to stderr, leaving stdout to the document.
    EXPECT_THAT(r.err, HasSubstr("SHA256, 8 digits, 60s step, display off after 60s\n"));
}

TEST_F(TokenRun, ExpectedCodeFollowsTheLoadedClock) {
    // The token runs from --time, not from this computer's clock.
    token();
    // The loaded time lies far from now, so codes at the two times differ, which the EXPECT_NE
    // below checks.
    const std::uint32_t loaded = 1'000'000'005;  // 25 s left in its 30-second step
    const auto r = run_cli({"program", "-x", "0", "-s", "3132333435363738393031323334353637383930",
                            "--time", std::to_string(loaded), "--json", "-w", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes seed = *parse_hex("3132333435363738393031323334353637383930", "seed");
    // The expected code is computed from the loaded time, not from this computer's clock.
    EXPECT_EQ(json::parse(r.out)["expected_code"], totp_code(seed, false, false, 6, loaded));
    EXPECT_NE(totp_code(seed, false, false, 6, loaded),
              totp_code(seed, false, false, 6, unix_now()));
    EXPECT_NEAR(static_cast<double>(token()->clock()), loaded, 3);
}

TEST_F(TokenRun, ClockIsReadAfterWaitingForTheToken) {
    // The token is laid on five seconds after the run starts; its clock must still be current.
    // The slack covers a slow (sanitized, loaded) run between reading the clock and SET CONFIG;
    // a clock read before the wait would be at least four seconds behind.
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        auto late_token = std::make_shared<emu::EmulatedToken>();
        // The late token starts with clock 5, far from now, so any clock not loaded after the wait
        // would fail the check below.
        late_token->set_clock(5);
        token_ = bed_.insert_token(nfc_, 0, late_token);
    });
    // The ten-second wait covers the five-second delay before the token appears.
    const auto r = run_cli({"program", "-x", "2", "--seed-base32", "JBSWY3DPEHPK3PXP", "-w", "10"});
    // The thread is joined before the checks, so token_ is already replaced when token() is read.
    late.join();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NEAR(static_cast<double>(token()->clock()), static_cast<double>(unix_now()), 2.5);
}

TEST_F(TokenRun, GeneratedSeedIsShownOnce) {
    token();
    const auto text = run_cli(
        {"program", "-x", "3", "--random-seed", "--algo", "sha256", "--digits", "8", "-w", "1"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    // With SHA256 the generated seed is 32 bytes, as the size check requires.
    const Bytes seed = token()->profile(3).seed;
    ASSERT_EQ(seed.size(), 32u);
    const auto lines = lines_of(text.out);
    ASSERT_GE(lines.size(), 5u);
    // The generated seed block is the last five lines: a blank line, a heading, then Base32, hex
    // and an otpauth URI.
    const std::vector<std::string> block(lines.end() - 5, lines.end());
    EXPECT_EQ(block[0], "");
    EXPECT_EQ(block[1],
              "    Generated seed \u2014 register it with your server, then keep it secret:");
    EXPECT_EQ(block[2], "    Base32: " + encode_base32(seed));
    EXPECT_EQ(block[3], "    Hex:    " + to_hex(seed));
    // Without --issuer or --account the label is the default issuer joined to "profile" and the
    // profile number, and the issuer is repeated as a parameter.
    EXPECT_EQ(block[4], "    URI:    otpauth://totp/Varnex:profile3?secret=" + encode_base32(seed) +
                            "&algorithm=SHA256&digits=8&period=30&issuer=Varnex");

    // --random-seed 12 asks for a 12-byte seed. An empty --issuer drops both the label prefix and
    // the issuer parameter.
    const auto doc = run_cli({"program", "-x", "5", "--random-seed", "12", "--keep-config",
                              "--issuer", "", "--account", "me@x", "--json", "-w", "1"});
    ASSERT_EQ(doc.exit_code, 0) << doc.err;
    const json d = json::parse(doc.out);
    const Bytes seed5 = token()->profile(5).seed;
    EXPECT_EQ(seed5.size(), 12u);
    EXPECT_EQ(d["seed_hex"], to_hex(seed5));
    EXPECT_EQ(d["seed_base32"], encode_base32(seed5));
    // The URI still carries the defaults (SHA1, 6 digits, 30 s) even though --keep-config wrote no
    // settings.
    EXPECT_EQ(d["otpauth_uri"], "otpauth://totp/me@x?secret=" + encode_base32(seed5) +
                                    "&algorithm=SHA1&digits=6&period=30");
    EXPECT_EQ(d["config_written"], false);
    // No expected_code is given when the settings were left alone.
    EXPECT_FALSE(d.contains("expected_code"));
    // The generated seed is printed only in the document, never on stderr.
    EXPECT_EQ(doc.err.find(to_hex(seed5)), std::string::npos);
}

TEST_F(TokenRun, GeneratedSeedThatCannotBeShownFailsTheRun) {
    token();
    // Stdout is closed early, so the generated seed cannot be shown after it is written.
    const auto r = run_cli({"program", "-x", "2", "--random-seed", "-w", "1"},
                           RunOptions{.close_stdout_early = true});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("[-] the generated seed is on the token but could not be shown: "
                                 "can't write to standard output"));
    // The 20-byte seed is on the token even though the run failed, so it was written before it was
    // shown.
    EXPECT_EQ(token()->profile(2).seed.size(), 20u);
}

TEST_F(TokenRun, PartialWrites) {
    token();
    const auto title = run_cli({"program", "-x", "7", "--title", "Only", "--json", "-w", "1"});
    ASSERT_EQ(title.exit_code, 0) << title.err;
    // A title alone writes no settings: config_written is false and the progress has no clock
    // line.
    EXPECT_EQ(title.out,
              "{\n  \"config_written\": false,\n  \"profile\": 7,\n  \"title\": \"Only\"\n}\n");
    EXPECT_EQ(token()->profile(7).title, "Only");
    EXPECT_THAT(title.err, testing::Not(HasSubstr("clock")));

    // Settings without a seed are written, with a warning that the existing seed no longer fits
    // them.
    const auto digits = run_cli({"program", "-x", "7", "--digits", "8", "-w", "1"});
    ASSERT_EQ(digits.exit_code, 0) << digits.err;
    EXPECT_EQ(token()->profile(7).digits, 8);
    EXPECT_THAT(
        digits.out,
        HasSubstr(
            "[!] Writing settings without a seed: the profile's current seed becomes invalid\n"));
    // Without a known seed there is no expected code, so the run ends with a plain Done.
    EXPECT_EQ(lines_of(digits.out).back(), "[+] Done.");

    token()->clear_commands_received();
    const auto keep =
        run_cli({"program", "-x", "7", "-b", "KRSXG5CTMVRXEZLU", "--keep-config", "-w", "1"});
    ASSERT_EQ(keep.exit_code, 0) << keep.err;
    // Digits stay at 8, since --keep-config writes only the seed.
    EXPECT_EQ(token()->profile(7).digits, 8);
    EXPECT_EQ(lines_of(keep.out).back(), "[+] Done.");
    for (const Bytes& command : token()->commands_received()) {
        // Byte 1 of a command APDU is its instruction; the test treats 0xD4 as the settings write,
        // per its failure message.
        EXPECT_FALSE(command.size() > 1 && command[1] == 0xD4) << "settings were written";
    }
}

TEST_F(TokenRun, UsageErrorsTouchNoReader) {
    token();
    // Every case fails on arguments alone: nothing to write, conflicting options, an invalid
    // title, a 64-byte seed, an ambiguous or out-of-range QR pick, or an image that is missing,
    // holds no code or cannot be read.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"program", "-x", "1"},
         "nothing to write: give a seed (--seed/--seed-base32/--uri/--qr/--random-seed), settings "
         "and/or --title"},
        {{"program", "-x", "1", "--keep-config", "--time", "0"},
         "--keep-config cannot be combined with settings options"},
        {{"program", "-x", "1", "--title", "Bad Title"},
         "invalid parameter: title may only contain English letters and digits"},
        {{"program", "-x", "1", "--random-seed", "64"},
         "invalid parameter: seed is too long (64 bytes, max 63)"},
        {{"program", "-x", "1", "--qr", QR_DIR + "two-codes.png"},
         "the QR code holds 2 accounts, choose one with --qr-pick N:\n  1. Example "
         "(alice@example.com)\n  2. Second (bob@example.com)"},
        {{"program", "-x", "1", "--qr", QR_DIR + "png-grey8.png", "--qr-pick", "2"},
         "--qr-pick 2 is out of range (1-1)"},
        {{"program", "-x", "1", "--qr", QR_DIR + "no-code.png"},
         "invalid parameter: no QR code found"},
        {{"program", "-x", "1", "--qr", QR_DIR + "missing.png"},
         "invalid parameter: can't open " + QR_DIR + "missing.png: "},
        {{"program", "-x", "1", "--qr", QR_DIR + "make-fixtures.sh"},
         "invalid parameter: can't read the image: "},
    };
    token()->clear_commands_received();
    for (const auto& [args, message] : cases) {
        const auto r = run_cli(args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        // StartsWith lets the open and read failures end with the system's own error text.
        EXPECT_THAT(r.err, testing::StartsWith("[-] " + message)) << args.back();
        // Errors go to stderr; stdout gets nothing.
        EXPECT_EQ(r.out, "");
    }
    // No case reached the token, since all checks run before connecting.
    EXPECT_TRUE(token()->commands_received().empty());
}

TEST_F(TokenRun, ProgramsFromQrImages) {
    token();
    const auto named = run_cli({"program", "-x", "8", "--qr", QR_DIR + "png-named.jpg", "-w", "1"});
    ASSERT_EQ(named.exit_code, 0) << named.err;
    // The title comes from the QR code's issuer.
    EXPECT_EQ(token()->profile(8).title, "Example");
    EXPECT_EQ(token()->profile(8).seed, padded_to_20(*decode_base32("JBSWY3DPEHPK3PXP")));

    const auto picked = run_cli({"program", "-x", "9", "--qr", QR_DIR + "two-codes.png",
                                 "--qr-pick", "2", "--title", "Mine", "-w", "1"});
    ASSERT_EQ(picked.exit_code, 0) << picked.err;
    EXPECT_EQ(token()->profile(9).title, "Mine");
    EXPECT_EQ(token()->profile(9).seed, padded_to_20(*decode_base32("KRSXG5CTMVRXEZLU")));
}

// The note on an account left out reaches the terminal with its controls shown, on a run that
// succeeds as well.
TEST_F(TokenRun, SkippedAccountNamesAreShownNotSent) {
    token();
    const auto r = run_cli({"program", "-x", "2", "--qr", QR_DIR + "export-controls.png",
                            "--qr-pick", "1", "-w", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The skipped account's name is printed with each control byte written out as a \x escape, so
    // its escape sequences reach the terminal only as text.
    EXPECT_EQ(r.err,
              "[!] Skipped Shop (\\x1b[2J\\x0dcarol\\x1b[5m\\x1b]0;owned\\x07): counter-based "
              "(HOTP), not supported by the token\n");
    EXPECT_THAT(r.out, HasSubstr("[*] Profile 2: title 'ACME'\n"));
    // Neither stream holds a raw terminal control sequence.
    EXPECT_EQ(terminal_control_in(r.out + r.err), "");
}

TEST_F(TokenRun, RefusedCommandKeepsWhatWasWritten) {
    // Only SET SEED is refused, with SW 6A80.
    token()->inject_status("SET SEED", 0x6A80);
    const auto r =
        run_cli({"program", "-x", "6", "-b", "JBSWY3DPEHPK3PXP", "-n", "Kept", "-w", "1"});
    // A refused command gives exit code 5.
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(lines_of(r.err).back(),
              "[-] SET SEED failed: token returned SW 6A80 (incorrect data field)");
    // The title write, which comes before the seed, stays on the token; the seed is never stored.
    EXPECT_EQ(token()->profile(6).title, "Kept");
    EXPECT_TRUE(token()->profile(6).seed.empty());
}

TEST_F(TokenRun, SeedsEndingLikePaddingShowTheAnnouncedCodes) {
    // Whole blocks ending in 80 00.. would be taken for padding and cut by the token. It keeps
    // them with one zero byte more, which HMAC's zero-padded key makes give the same codes.
    const testbed::PaddingSeedCase cases[] = {
        {16, "80", "hex", false, true},       {16, "8000", "hex", true, true},
        {16, "800000", "hex", false, true},   {16, "81", "hex", true, false},
        {32, "80", "base32", true, true},     {32, "8000", "uri", false, true},
        {32, "800000", "qr", true, true},     {32, "81", "hex", false, false},
        {48, "80", "uri", true, true},        {48, "8000", "qr", false, true},
        {48, "800000", "base32", true, true}, {48, "81", "base32", false, false},
    };
    // mkdtemp replaces the X characters to make a unique directory for the QR pictures, removed at
    // the end.
    std::string dir = (std::filesystem::temp_directory_path() / "pavon7-pad-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    token();
    int profile = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testbed::padding_seed_name(c));
        const Bytes seed = testbed::padding_seed(c);
        const std::string uri = "otpauth://totp/Pad:case?secret=" + encode_base32(seed) +
                                "&algorithm=" + (c.sha256 ? "SHA256" : "SHA1");
        const std::string algo = c.sha256 ? "sha256" : "sha1";
        // Twelve cases go round profiles 0 to 9, so profiles 0 and 1 are written twice.
        const std::string x = std::to_string(profile++ % 10);
        std::vector<std::string> args = {"program", "-x", x, "--json", "-w", "1"};
        const std::string form = c.form;
        // Each case feeds the seed in one form: hex, base32, URI or QR picture, with the algorithm
        // given as an option or in the URI.
        if (form == "hex") args.insert(args.end(), {"-s", to_hex(seed), "--algo", algo});
        if (form == "base32") args.insert(args.end(), {"-b", encode_base32(seed), "--algo", algo});
        if (form == "uri") args.insert(args.end(), {"--uri", uri});
        if (form == "qr") {
            const std::string path = dir + "/seed.png";
            // The QR picture is made with qrencode from the same URI, and the case fails if that
            // tool cannot run.
            ASSERT_EQ(run_program("/usr/bin/qrencode", {"-o", path, uri}).exit_code, 0);
            args.insert(args.end(), {"--qr", path});
        }

        const std::uint64_t before = unix_now();
        const auto r = run_cli(args);
        const std::uint64_t after = unix_now();
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The reported length is the seed as given, without any zero byte the token adds.
        EXPECT_THAT(r.err, HasSubstr(": writing seed (" + std::to_string(c.length) + " bytes)\n"));

        const emu::ProfileState p = token()->profile(std::stoul(x));
        Bytes kept = seed;
        // For cases that mark it, the token holds the seed with one extra zero byte.
        if (c.zero_added) kept.push_back(0x00);
        EXPECT_EQ(to_hex(p.seed), to_hex(kept));
        EXPECT_EQ(p.algorithm, c.sha256 ? 2 : 1);
        const auto token_code = [&p](std::uint64_t t) {
            // Codes are computed from what the token stores: its seed, algorithm, step and digits.
            return totp_code(p.seed, p.algorithm == 2, p.step_seconds == 60, p.digits, t);
        };
        for (const std::uint64_t t : {std::uint64_t{59}, std::uint64_t{1'111'111'109},
                                      std::uint64_t{2'000'000'000}, before}) {
            // At each sampled time, including the moment the run started, the token's codes must
            // equal codes from the seed as given with a 30-second step and six digits.
            EXPECT_EQ(token_code(t), totp_code(seed, c.sha256, false, 6, t)) << t;
        }
        std::set<std::string> shown;
        // The announced code must be among the codes the token would show at any second from the
        // run's start to its end.
        for (std::uint64_t t = before; t <= after; ++t) shown.insert(token_code(t));
        const json doc = json::parse(r.out);
        EXPECT_TRUE(shown.contains(doc["expected_code"].get<std::string>())) << r.out;
        EXPECT_EQ(doc["config_written"], true);
        // A given seed is not repeated in the document.
        EXPECT_FALSE(doc.contains("seed_hex"));
    }
    std::filesystem::remove_all(dir);
}

TEST_F(TokenRun, RunsStartedAtOnceEachProgramTheirProfileInFull) {
    token();
    const std::vector<std::string> seeds = {
        "3132333435363738393031323334353637383930", "4142434445464748494A4B4C4D4E4F5051525354",
        "6162636465666768696A6B6C6D6E6F7071727374", "A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4"};
    std::vector<std::future<RunResult>> runs;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        // Four runs start at once on profiles 0 to 3, each waiting up to ten seconds, so they
        // contend for the same token.
        runs.push_back(std::async(std::launch::async, [&seeds, i] {
            return run_cli({"program", "-x", std::to_string(i), "-s", seeds[i], "--title",
                            "Run" + std::to_string(i), "--digits", "8", "-w", "10"});
        }));
    }
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        // get() blocks until each run ends, so seeds outlives all the lambdas that capture it by
        // reference.
        const RunResult r = runs[i].get();
        EXPECT_EQ(r.exit_code, 0) << "run " << i << ": " << r.out << r.err;
        // Each profile must hold its own seed, title and digits in full, so no run's writes were
        // mixed with another's.
        const emu::ProfileState p = token()->profile(i);
        EXPECT_EQ(p.seed, *parse_hex(seeds[i], "seed")) << i;
        EXPECT_EQ(p.title, "Run" + std::to_string(i)) << i;
        EXPECT_EQ(p.digits, 8) << i;
    }
}

}  // namespace
}  // namespace pavon7::cli::test
