// readers, info, sync-time, display-timeout, pin, key and reset against the emulated token.
#include "pavon7/clock.hpp"
#include "pavon7/profile.hpp"
#include "token_fixture.hpp"

namespace pavon7::cli::test {
namespace {

using nlohmann::json;
using testing::HasSubstr;

// FACTORY_CUSTOMER_KEY as raw bytes, the form the emulated token compares keys in; the reset test
// checks against it once a confirmed factory reset has restored the default key.
const Bytes FACTORY_KEY_BYTES(FACTORY_CUSTOMER_KEY.begin(), FACTORY_CUSTOMER_KEY.end());

// The bytes of a text key exactly as written, the same bytes the ASCII key options are expected to
// put on the token.
Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// No card is in any reader until token() is first called, so the first listing shows an empty
// circle for all four slots. The token then lies on the first contactless slot, which gets a
// filled circle and an indented ATR line. The JSON list keeps the same slot order (contact 0,
// contact 1, contactless 0, contactless 1), which is why the token's entry is index 2.
TEST_F(TokenRun, ReadersListsEverySlotWithItsCard) {
    const auto empty = run_cli({"readers"});
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    const std::string contact0 = "\u25CB " + contact_.slot(0) + "\n";
    const std::string nfc0_empty = "\u25CB " + nfc_.slot(0) + "  [contactless]\n";
    EXPECT_EQ(empty.out, contact0 + "\u25CB " + contact_.slot(1) + "\n" + nfc0_empty + "\u25CB " +
                             nfc_.slot(1) + "  [contactless]\n");

    const std::string atr = to_hex(token()->atr());
    const auto listed = run_cli({"readers"});
    EXPECT_THAT(listed.out,
                HasSubstr("\u25CF " + nfc_.slot(0) + "  [contactless]\n    ATR " + atr + "\n"));

    const auto doc = run_cli({"readers", "--json"});
    EXPECT_EQ(doc.exit_code, 0);
    const json list = json::parse(doc.out);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], (json{{"atr", nullptr},
                             {"cardPresent", false},
                             {"contactless", false},
                             {"name", contact_.slot(0)}}));
    EXPECT_EQ(
        list[2],
        (json{{"atr", atr}, {"cardPresent", true}, {"contactless", true}, {"name", nfc_.slot(0)}}));
    // The raw text pins what the parsed comparison cannot: four-space indentation, with "atr"
    // before "cardPresent".
    EXPECT_THAT(doc.out, HasSubstr("{\n    \"atr\": \"" + atr + "\",\n    \"cardPresent\": true,"));
}

// The token's clock is set 100 s ahead of this computer, so the reported drift is positive and at
// most +100.
TEST_F(TokenRun, InfoShowsSerialClockAndDrift) {
    token()->set_clock(unix_now() + 100);
    const auto text = run_cli({"info", "-r", nfc_slot()});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    expect_lines(text.out, {WAITING, "\\[\\*\\] Using reader: " + literal(nfc_slot()), FOUND,
                            R"(    Clock drift vs this computer: \+(9[5-9]|100) s)"});
    EXPECT_EQ(text.err, "");

    // With --json the document goes to standard output, while the progress lines and the -v trace
    // go to standard error; so doc.err is matched line by line.
    const auto doc = run_cli({"--json", "info", "-w", "0", "-v"});
    EXPECT_EQ(doc.exit_code, 0) << doc.err;
    const json info = json::parse(doc.out);
    EXPECT_EQ(info["serial"], token()->serial());
    // The token counts whole seconds from when it was set; a loaded machine lags it further.
    EXPECT_LE(info["drift_seconds"].get<std::int64_t>(), 100);
    EXPECT_GE(info["drift_seconds"].get<std::int64_t>(), 95);
    // Exactly four keys: serial, drift_seconds, utc and utc_time.
    EXPECT_EQ(info.size(), 4u);
    EXPECT_TRUE(info["utc"].is_string() && info["utc_time"].is_number_unsigned());
    // No waiting line with --wait 0; exactly the GET INFO exchange is traced.
    expect_lines(doc.err, {"\\[\\*\\] Using reader: " + literal(nfc_slot()), "  >> 80410000020211",
                           "  << 0211[0-9A-F]+9000", FOUND});
}

// The token starts at 1'000'000'000, far behind this computer, so the drift reported before the
// sync is negative.
TEST_F(TokenRun, SyncTimeLoadsTheClock) {
    token()->set_clock(1'000'000'000);
    const auto now = run_cli({"sync-time", "-w", "1"});
    EXPECT_EQ(now.exit_code, 0) << now.err;
    // Allows 5 s between the run reading the clock and this check.
    EXPECT_NEAR(static_cast<double>(token()->clock()), static_cast<double>(unix_now()), 5);
    // The token keeps whole seconds from the moment it is set, so the fraction of a second
    // lost there, and the time a loaded machine takes between reading the clock and the
    // token applying it, show as a small lag; a zero is still written "+0".
    EXPECT_THAT(
        lines_of(now.out).back(),
        testing::MatchesRegex(
            R"(\[\+\] Token clock set to .* UTC \(drift was -[0-9]+ s, now (\+0|-[1-5]) s\))"));
    // No key was given, so the warning is the first line of standard output.
    EXPECT_EQ(lines_of(now.out).front(),
              "[!] No customer key given, using the factory default key");

    // --time loads the given time instead of this computer's. The drift is measured against this
    // computer's clock, so it comes out as 4'000'000'000 minus now. That is the large positive
    // value checked below.
    const auto ahead = run_cli({"sync-time", "--time", "4000000000", "--json", "-w", "1"});
    EXPECT_EQ(ahead.exit_code, 0) << ahead.err;
    const json doc = json::parse(ahead.out);
    EXPECT_EQ(doc["ok"], true);
    EXPECT_NEAR(doc["utc_time"].get<double>(), 4'000'000'000.0, 2);
    EXPECT_GT(doc["drift_seconds"].get<std::int64_t>(), 2'000'000'000);
    // The human-readable line still reaches standard error under --json. The last seconds digit is
    // left open for a slow run.
    EXPECT_THAT(ahead.err, HasSubstr("[+] Token clock set to 2096-10-02 07:06:4"));
}

// The emulated token stores the timeout in its own form, checked as 3 for the 120 s given. The
// output reports the seconds as given and says the setting covers all profiles.
TEST_F(TokenRun, DisplayTimeoutIsDeviceWide) {
    token();
    const auto r = run_cli({"display-timeout", "120", "--json", "-w", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(token()->display_timeout(), 3);
    EXPECT_EQ(r.out, "{\n  \"display_timeout_seconds\": 120,\n  \"ok\": true\n}\n");
    EXPECT_THAT(r.err, HasSubstr("[+] Display now turns off after 120 s (all profiles)\n"));
}

// Setting or removing the PIN only leaves a confirmation pending on the token. The PIN takes
// effect only after press_zero. The removal is left unconfirmed: only its pending state is
// checked.
TEST_F(TokenRun, PinSetAndRemoveWaitForTheZeroKey) {
    token();
    const auto set = run_cli({"pin", "set", "8073", "-w", "1"});
    EXPECT_EQ(set.exit_code, 0) << set.err;
    expect_lines(set.out, {FACTORY_KEY_WARNING, WAITING, "\\[\\*\\] Using reader: .*", FOUND,
                           R"(\[\+\] Lock PIN sent\. Press '0' on the token to confirm\.)"});
    EXPECT_EQ(token()->pending_confirmation(), emu::Confirmation::SetPin);
    token()->press_zero();
    EXPECT_TRUE(token()->pin_enabled());
    EXPECT_EQ(token()->pin(), "8073");

    const auto remove = run_cli({"pin", "remove", "--json", "-w", "1"});
    EXPECT_EQ(remove.exit_code, 0) << remove.err;
    EXPECT_EQ(remove.out, "{\n  \"confirm_on_device\": true,\n  \"ok\": true\n}\n");
    EXPECT_EQ(token()->pending_confirmation(), emu::Confirmation::RemovePin);

    // Refused before any reader is opened, nothing printed before the error.
    token()->clear_commands_received();
    // A nine-digit PIN and one with a letter are both refused with exit code 1. Since the command
    // log was just cleared, an empty log shows that no APDU was sent.
    for (const char* pin : {"123456789", "12a4"}) {
        const auto bad = run_cli({"pin", "set", pin});
        EXPECT_EQ(bad.exit_code, 1);
        EXPECT_EQ(bad.out, "");
        EXPECT_THAT(bad.err, testing::StartsWith("[-] invalid parameter: PIN "));
    }
    EXPECT_TRUE(token()->commands_received().empty());
}

// The first run sets the key using the factory default, since no key is given. The key is then
// verified three ways: as ASCII text, through PAVON7_KEY read as hex, and with wrong keys.
TEST_F(TokenRun, KeySetVerifyAndWrongKeys) {
    token();
    const auto set = run_cli({"key", "set", "--new-ascii", "FreshPhrase", "-w", "1"});
    EXPECT_EQ(set.exit_code, 0) << set.err;
    EXPECT_TRUE(token()->customer_key_is(bytes_of("FreshPhrase")));
    EXPECT_THAT(lines_of(set.out).back(),
                HasSubstr("Keep it safe: it is required for every future change."));

    const auto verify =
        run_cli({"--key-ascii", "FreshPhrase", "key", "verify", "--json", "-w", "1"});
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_EQ(verify.out, "{\n  \"ok\": true\n}\n");
    EXPECT_THAT(verify.err, HasSubstr("[+] The customer key is correct.\n"));

    const auto hex = run_cli({"key", "verify", "-w", "1"},
                             RunOptions{.env = {{"PAVON7_KEY", to_hex(bytes_of("FreshPhrase"))}}});
    EXPECT_EQ(hex.exit_code, 0) << hex.err;

    // The factory key no longer matches. The run fails with exit code 4, reports the remaining
    // attempts, and leaves the key unchanged.
    const auto wrong =
        run_cli({"key", "set", "--new-hex", "00", "-w", "1"});  // factory key now wrong
    EXPECT_EQ(wrong.exit_code, 4);
    EXPECT_EQ(lines_of(wrong.err).back(),
              "[-] authentication failed: wrong customer key, 4 attempt(s) left");
    EXPECT_TRUE(token()->customer_key_is(bytes_of("FreshPhrase")));

    // With one attempt left, a wrong key uses it up. The JSON error then goes to standard output
    // as a single compact line, unlike the indented success documents.
    token()->set_attempts_left(1);
    const auto last = run_cli({"key", "verify", "-K", "nope", "--json", "-w", "1"});
    EXPECT_EQ(last.exit_code, 4);
    EXPECT_EQ(last.out,
              "{\"error\":\"authentication failed: wrong customer key, 0 attempt(s) "
              "left\",\"exit_code\":4}\n");
    // Once no attempts remain, even the correct key is refused with the same exit code.
    const auto blocked = run_cli({"key", "verify", "-K", "FreshPhrase", "-w", "1"});
    EXPECT_EQ(blocked.exit_code, 4);
    EXPECT_THAT(
        blocked.err,
        HasSubstr(
            "[-] authentication failed: attempt limit reached, the token must be factory reset"));

    // An empty PAVON7_KEY is refused as a parameter error (exit code 1), with nothing on standard
    // output.
    const auto empty_env =
        run_cli({"key", "verify", "-w", "1"}, RunOptions{.env = {{"PAVON7_KEY", ""}}});
    EXPECT_EQ(empty_env.exit_code, 1);
    EXPECT_EQ(empty_env.err, "[-] invalid parameter: customer key must not be empty\n");
    EXPECT_EQ(empty_env.out, "");
}

// Only "yes" proceeds, after surrounding spaces, tabs and the line break are trimmed. "YES", "y",
// empty input and input without "yes" all abort with exit code 1. A refusal sends nothing to the
// token.
TEST_F(TokenRun, ResetAsksUnlessTold) {
    token();
    struct Answer {
        std::string input;
        bool proceeds;
    };
    for (const Answer& a :
         {Answer{"yes\n", true}, Answer{"  yes \t\n", true}, Answer{"YES\n", false},
          Answer{"y\n", false}, Answer{"", false}, Answer{"no", false}}) {
        // Cleared per answer, so each refused run's empty log reflects only that run.
        token()->clear_commands_received();
        const auto r = run_cli({"reset", "-w", "1"}, RunOptions{.stdin_text = a.input});
        EXPECT_THAT(r.err,
                    testing::StartsWith("Factory reset clears ALL profiles, seeds and the PIN. "
                                        "Type 'yes' to continue: "));
        if (a.proceeds) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(token()->pending_confirmation(), emu::Confirmation::FactoryReset);
            EXPECT_EQ(
                lines_of(r.out).back(),
                "[!] Press '0' on the token to confirm. This clears all profiles, seeds and the "
                "PIN, and restores the default customer key.");
        } else {
            EXPECT_EQ(r.exit_code, 1) << a.input;
            EXPECT_THAT(r.err, HasSubstr("[-] aborted\n"));
            // Input that ends without a line break: the prompt's line is ended first.
            if (!a.input.ends_with('\n')) {
                EXPECT_THAT(r.err, testing::EndsWith(": \n[-] aborted\n"));
            }
            EXPECT_TRUE(token()->commands_received().empty());
        }
    }
    // --json without --yes is refused before any prompt, even with "yes" on standard input, and
    // standard error stays empty.
    const auto json_without_yes = run_cli({"reset", "--json"}, RunOptions{.stdin_text = "yes\n"});
    EXPECT_EQ(json_without_yes.exit_code, 1);
    EXPECT_EQ(json_without_yes.out, "{\"error\":\"use --yes with --json\",\"exit_code\":1}\n");
    EXPECT_EQ(json_without_yes.err, "");

    // The factory reset left pending by the last accepted answer is still waiting. Changing the
    // key to "Other" and then pressing zero confirms the reset, which must restore the factory
    // key.
    token()->set_customer_key(bytes_of("Other"));
    token()->press_zero();
    EXPECT_TRUE(token()->customer_key_is(FACTORY_KEY_BYTES));
    // With --yes no input is read, and the JSON reports that the device still has to confirm.
    const auto yes = run_cli({"reset", "--yes", "--json", "-w", "1"});
    EXPECT_EQ(yes.exit_code, 0) << yes.err;
    EXPECT_EQ(yes.out, "{\n  \"confirm_on_device\": true,\n  \"ok\": true\n}\n");
}

}  // namespace
}  // namespace pavon7::cli::test
