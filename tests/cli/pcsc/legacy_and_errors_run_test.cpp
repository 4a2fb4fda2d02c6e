// The legacy mode, and every kind of failure with its text and exit code.
#include <PCSC/winscard.h>

#include "pavon7/clock.hpp"
#include "pavon7/hex.hpp"
#include "token_fixture.hpp"

namespace pavon7::cli::test {
namespace {

using testing::HasSubstr;

// In the legacy options -x picks the profile and -t, -e, -a and -p give time, step, algorithm and
// sleep; with -t 0 the token gets the computer's current time, as the clock check below shows.
TEST_F(TokenRun, LegacyOldStyleArgumentsWriteAProfile) {
    token();
    const auto r = run_cli({"-s", "3132333435363738393031323334353637383930", "-x", "2", "-t", "0",
                            "-e", "1", "-a", "1", "-p", "2", "-w", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const emu::ProfileState p = token()->profile(2);
    EXPECT_EQ(p.seed, *parse_hex("3132333435363738393031323334353637383930", "seed"));
    // Six digits is the default here, since no -d is given.
    EXPECT_EQ(p.digits, 6);
    // -e 1 selects the 30-second step; in LegacyRefusesBeforeTouchingTheToken -e 2 gives 60.
    EXPECT_EQ(p.step_seconds, 30);
    EXPECT_EQ(p.algorithm, 1);
    // The legacy sleep value is one above the stored timeout: -p 2 stores 1 here, and -p 4 stores
    // 3 further on.
    EXPECT_EQ(token()->display_timeout(), 1);
    EXPECT_NEAR(static_cast<double>(token()->clock()), static_cast<double>(unix_now()), 3);
    expect_lines(r.out,
                 {FACTORY_KEY_WARNING, WAITING, "\\[\\*\\] Using reader: .*", FOUND,
                  R"(\[\*\] Setting the new configuration\.)", R"(\[\*\] Setting the new seed\.)",
                  R"(\[\+\] Seed was set successfully)", R"(\[\*\] Done\.)"});
}

TEST_F(TokenRun, LegacyActions) {
    token();
    // Removing the PIN only arms the request; the token waits for its 0 key, and the run ends with
    // that prompt.
    const auto removepin = run_cli({"-rp", "-w", "1"});
    ASSERT_EQ(removepin.exit_code, 0) << removepin.err;
    EXPECT_EQ(token()->pending_confirmation(), emu::Confirmation::RemovePin);
    EXPECT_EQ(lines_of(removepin.out).back(),
              "[!] Confirm the operation by pressing 0 key on the device.");

    // In legacy mode -n is ignored when -pn is given, and --json prints nothing to stdout.
    const auto pin = run_cli({"-pn", "4711", "-x", "1", "-n", "Ignored", "-w", "1", "--json"});
    ASSERT_EQ(pin.exit_code, 0) << pin.err;
    EXPECT_EQ(pin.out, "");  // no document in legacy mode
    // The PIN takes effect only after the key press, which the emulator stands in for here.
    token()->press_zero();
    EXPECT_EQ(token()->pin(), "4711");
    EXPECT_EQ(token()->profile(1).title, "");

    // -ska with -x and -n changes the customer key and also writes the title to profile 3.
    const auto key_and_title = run_cli({"-ska", "NewPass", "-x", "3", "-n", "Both", "-w", "1"});
    ASSERT_EQ(key_and_title.exit_code, 0) << key_and_title.err;
    EXPECT_TRUE(token()->customer_key_is(Bytes{'N', 'e', 'w', 'P', 'a', 's', 's'}));
    EXPECT_EQ(token()->profile(3).title, "Both");
    EXPECT_THAT(key_and_title.out,
                HasSubstr("[+] New customer key request was successfully set to the device.\n"));

    // -ka authenticates with the key just set by the previous run. The factory reset is only
    // armed, and the -s seed given with it is not written to profile 0.
    const auto reset = run_cli({"-f", "-s", "00", "-ka", "NewPass", "-w", "1"});
    ASSERT_EQ(reset.exit_code, 0) << reset.err;
    EXPECT_EQ(token()->pending_confirmation(), emu::Confirmation::FactoryReset);
    EXPECT_THAT(reset.out, HasSubstr("[*] Factory reset.\n"));
    EXPECT_TRUE(token()->profile(0).seed.empty());
}

TEST_F(TokenRun, LegacyRefusesBeforeTouchingTheToken) {
    token();
    // The log is cleared so the later empty check sees only commands from the refused runs.
    token()->clear_commands_received();
    // Each case is refused by argument checks alone: a missing sleep, a time one past the 32-bit
    // maximum, both seed forms, seven digits, and a title or key change with no -x.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-t", "0", "-e", "1", "-a", "1", "-x", "1"},
         "To set a configuration, all configuration arguments must be provided (--time --step "
         "--algo --sleep)."},
        {{"-t", "4294967296", "-e", "1", "-a", "1", "-p", "1", "-x", "1"},
         "Invalid UNIX timestamp."},
        {{"-s", "00", "-b", "AA", "-x", "1"},
         "Seed both in hex and base32 supplied, please provide only one format"},
        {{"-t", "0", "-e", "1", "-a", "1", "-p", "1", "-d", "7", "-x", "1"},
         "invalid parameter: digits must be 4, 6, 8 or 10"},
        // Without a profile nothing is sent at all, not even a requested key change.
        {{"-n", "TITLE"}, "Invalid profile number. Should be a digit from 0 to 9."},
        {{"-ska", "Changed", "-s", "00"}, "Invalid profile number. Should be a digit from 0 to 9."},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> with_wait = args;
        // A one-second wait is appended so that no case could hang waiting for a token.
        with_wait.insert(with_wait.end(), {"-w", "1"});
        const auto r = run_cli(with_wait);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        // The message is the last line of stderr, prefixed with "[-] ".
        EXPECT_EQ(lines_of(r.err).back(), "[-] " + message);
    }
    // No command reached the token, so the -ska request in the last case changed nothing.
    EXPECT_TRUE(token()->commands_received().empty());
    EXPECT_FALSE(token()->customer_key_is(Bytes{'C', 'h', 'a', 'n', 'g', 'e', 'd'}));

    // The explicit legacy word gives the same parsing, and 4294967295, the largest 32-bit time, is
    // accepted.
    const auto accepted = run_cli(
        {"legacy", "-t", "4294967295", "-e", "2", "-a", "2", "-p", "4", "-x", "0", "-w", "1"});
    EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
    EXPECT_EQ(token()->profile(0).step_seconds, 60);
    EXPECT_EQ(token()->display_timeout(), 3);
}

TEST_F(TokenRun, ConnectionAndProbeFailures) {
    // With -w 0 and no token the run fails at once with exit code 3, and the hint about
    // programming mode goes to stderr only.
    const auto no_token = run_cli({"info", "-w", "0"});
    EXPECT_EQ(no_token.exit_code, 3);
    EXPECT_EQ(no_token.out, "");
    EXPECT_EQ(no_token.err,
              "[-] no token on the reader: long-press the power key to put the token in "
              "programming mode, "
              "then place it on the reader\n");

    // A reader name that matches no reader fails with code 2 before any token is looked for.
    const auto not_found = run_cli({"info", "-w", "1", "-r", "Nowhere 9"});
    EXPECT_EQ(not_found.exit_code, 2);
    EXPECT_EQ(lines_of(not_found.err).back(), "[-] reader 'Nowhere 9' not found");

    // PAVON7_READER names the reader like -r; with --json the error becomes a compact document on
    // stdout holding the message and exit code.
    const auto from_env =
        run_cli({"--json", "info", "-w", "0"}, RunOptions{.env = {{"PAVON7_READER", "nowhere"}}});
    EXPECT_EQ(from_env.out, "{\"error\":\"reader 'nowhere' not found\",\"exit_code\":2}\n");

    // A serial without the expected prefix fails the model check with code 6.
    token()->set_serial("12345678901");
    const auto foreign = run_cli({"reset", "--yes", "-w", "1"});
    EXPECT_EQ(foreign.exit_code, 6);
    EXPECT_EQ(lines_of(foreign.err).back(),
              "[-] this device is not a Pavon7-i token (serial 12345678901 does not start with "
              "82665861)");
    // The check runs before the reset command, so nothing is left waiting for confirmation.
    EXPECT_EQ(token()->pending_confirmation(), emu::Confirmation::None);

    token()->set_serial("8266586100042");
    // The serial is restored so the probe itself is the step that fails; SW 6D00 on GET INFO.
    token()->inject_status("GET INFO", 0x6D00);
    const auto refused = run_cli({"info", "-w", "1"});
    // A refused GET INFO gives 3, not the 5 of other refused commands, and adds a second line
    // asking whether the token is in programming mode.
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_EQ(
        refused.err,
        "[-] GET INFO failed: token returned SW 6D00 (instruction not supported)\n"
        "Is this a Pavon7 token, and is it in programming mode (long-press the power key)?\n");
    const auto refused_json = run_cli({"info", "-w", "1", "--json"});
    // In the JSON document both lines are kept in the error string, joined by an escaped newline.
    EXPECT_EQ(refused_json.out,
              "{\"error\":\"GET INFO failed: token returned SW 6D00 (instruction not "
              "supported)\\nIs this a "
              "Pavon7 token, and is it in programming mode (long-press the power "
              "key)?\",\"exit_code\":3}\n");

    token()->clear_faults();
    // Faults are cleared and GET INFO is cut to five bytes, which is too short to hold the serial.
    token()->set_info_truncation(5);
    const auto truncated = run_cli({"info", "-w", "1"});
    EXPECT_EQ(truncated.exit_code, 3);
    EXPECT_THAT(truncated.err,
                HasSubstr("[-] malformed response from token: GET INFO: truncated serial ("));
}

TEST_F(TokenRun, NoServiceAndNoReader) {
    // PCSCLITE_CSOCK_NAME points pcsc-lite at a socket that does not exist, so it cannot reach the
    // daemon and both plain and JSON runs report exit code 2.
    const auto no_service = run_cli(
        {"readers"}, RunOptions{.env = {{"PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm"}}});
    EXPECT_EQ(no_service.exit_code, 2);
    EXPECT_EQ(no_service.err, "[-] the PC/SC service is not running\n");
    const auto no_service_info =
        run_cli({"info", "--json", "-w", "0"},
                RunOptions{.env = {{"PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm"}}});
    EXPECT_EQ(no_service_info.out,
              "{\"error\":\"the PC/SC service is not running\",\"exit_code\":2}\n");
}

TEST_F(TokenRun, AHugeWaitWaitsInsteadOfFailing) {
    // 18446744073709551615 is the largest 64-bit unsigned value; it must be taken as a wait, not
    // rejected as overflow. The run is stopped after 15 seconds.
    const auto r = run_cli({"info", "--wait", "18446744073709551615"},
                           RunOptions{.timeout = std::chrono::seconds(15)});
    // -1 means the harness ended the process; only the waiting line has been printed by then.
    EXPECT_EQ(r.exit_code, -1);  // still waiting when the test ended it
    EXPECT_EQ(
        r.out,
        "[*] Waiting up to 18446744073709551615s for a token: long-press its power key to enter "
        "programming mode, then place it on the reader...\n");
}

}  // namespace
}  // namespace pavon7::cli::test

namespace pavon7::cli::test {
namespace {

// A PC/SC service without any reader.
class NoReaderRun : public ::testing::Test {
  protected:
    testbed::Watchdog watchdog_{testbed::HANG_LIMIT};
    // The daemon is given an empty reader list.
    testbed::PcscDaemon daemon_{{}};
};

TEST_F(NoReaderRun, ListsNothingAndConnectsNowhere) {
    // With no reader the list is empty: a sentence in text mode, an empty array in JSON, and exit
    // code 0.
    const auto text = run_pavon7({"readers"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, "No PC/SC readers found.\n");
    const auto json = run_pavon7({"readers", "--json"});
    EXPECT_EQ(json.out, "[]\n");

    // Commands that need a token fail with code 2 and no stdout output, whether the wait is 0 or 1
    // second.
    const auto once = run_pavon7({"info", "-w", "0"});
    EXPECT_EQ(once.exit_code, 2);
    EXPECT_EQ(once.err, "[-] no PC/SC reader found\n");
    EXPECT_EQ(once.out, "");
    const auto waited = run_pavon7({"key", "verify", "-w", "1", "--json", "-k", "00"});
    EXPECT_EQ(waited.exit_code, 2);
    EXPECT_EQ(waited.out, "{\"error\":\"no PC/SC reader found\",\"exit_code\":2}\n");
}

}  // namespace
}  // namespace pavon7::cli::test

namespace pavon7::cli::test {
namespace {

// Another program holds the token's reader exclusively: PC/SC refuses the shared connection.
TEST_F(TokenRun, ReaderHeldByAnotherProgram) {
    token();
    SCARDCONTEXT context = 0;
    // The test opens its own PC/SC context and takes the token's reader exclusively, so the
    // program's shared connection is refused.
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(context, nfc_slot().c_str(), SCARD_SHARE_EXCLUSIVE,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
              SCARD_S_SUCCESS);
    // The run happens while the exclusive hold is in place.
    const auto r = run_cli({"info", "-w", "1", "-r", nfc_slot()});
    // Hold and context are released before the checks so a failed expectation cannot leave the
    // reader locked for later tests.
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    // A PC/SC sharing error maps to code 3, and its text is the PC/SC library's own message.
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(lines_of(r.err).back(),
              "[-] PC/SC error: The smart card cannot be accessed because of other connections "
              "outstanding");
}

}  // namespace
}  // namespace pavon7::cli::test
