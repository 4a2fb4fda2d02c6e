/*
 * Tests parse_command_line on whole argument lists. It covers lines the parser must stop with an
 * exit code and a text, lines it must read into a Cli record, and the rule that a misplaced word
 * is pointed at by its position rather than repeated back. Every case goes through line(), which
 * puts the program name first, so reported positions count the first argument as 1. The
 * Environment given with each line supplies the reader and key values the parser would otherwise
 * read from the environment.
 */
#include "command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pavon7::cli {
namespace {

using testing::HasSubstr;
using testing::Not;

// Prepends the program name, so words[0] becomes position 1 in the parser's messages.
std::vector<std::string> line(std::vector<std::string> words) {
    std::vector<std::string> out{"pavon7"};
    for (std::string& word : words) out.push_back(std::move(word));
    return out;
}

// Command lines the parser refuses or answers itself: exit code, the stream the text goes to,
// a part of that text, and a part that must not be there.
struct StopCase {
    // Becomes the suffix of the generated test's name.
    const char* name;
    std::vector<std::string> args;
    Environment env;
    // The expected exit code: 0 for help and version, 2 for refusals.
    int code;
    // Chooses which stream must hold the text; the other stream must then be empty.
    bool on_stdout;
    std::string contains;
    // Cases that give no fifth value keep this default for the text that must not appear.
    std::string absent = "\x01";
};

// Each instance of this suite is one command line that the parser refuses or answers by itself.
class ParserStops : public testing::TestWithParam<StopCase> {};

TEST_P(ParserStops, EndTheRunWithTheirCodeAndText) {
    const StopCase& c = GetParam();
    const auto parsed = parse_command_line(line(c.args), c.env);
    // A stop is carried on the error side of the result, with the exit code and both output texts.
    ASSERT_FALSE(parsed.has_value());
    const ParserStop& stop = parsed.error();
    EXPECT_EQ(stop.exit_code, c.code);
    const std::string& text = c.on_stdout ? stop.out : stop.err;
    const std::string& other = c.on_stdout ? stop.err : stop.out;
    EXPECT_THAT(text, HasSubstr(c.contains));
    EXPECT_THAT(text, Not(HasSubstr(c.absent)));
    EXPECT_EQ(other, "");
    // Error texts on stderr must also carry the usage line and the help hint. The exception is
    // when the expected text is itself a help page, marked by Examples: or Commands:.
    if (c.code == 2 && !c.on_stdout && c.contains.find("Examples:") == std::string::npos &&
        c.contains.find("Commands:") == std::string::npos) {
        EXPECT_THAT(text, HasSubstr("Usage: pavon7"));
        EXPECT_THAT(text, HasSubstr("For more information, try '--help'."));
    }
}

// The four environments are: nothing set, a reader name, a key set but empty, and a key with a
// value.
const Environment NO_ENV{};
const Environment READER_ENV{.reader = "ACS", .key = std::nullopt};
const Environment EMPTY_KEY_ENV{.reader = std::nullopt, .key = ""};
const Environment KEY_ENV{.reader = std::nullopt, .key = "C0FFEE5EC12E7"};

// The last lines of the root help's Examples section, which the help subcommand must print.
const std::string EXAMPLES_END =
    "  pavon7 --key-ascii PriorPhrase key set --new-ascii FreshPhrase\n  pavon7 reset\n";

// The lambda at the end turns each case's name into the test's name. Cases about secrets pass the
// secret as the absent text, so any echo of it fails the test.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserStops,
    testing::Values(
        StopCase{"empty_shows_root_help", {}, NO_ENV, 2, false, "Examples:\n  pavon7 readers\n"},
        StopCase{"empty_with_reader_env", {}, READER_ENV, 2, false, "a subcommand is required"},
        StopCase{
            "empty_with_empty_key_env", {}, EMPTY_KEY_ENV, 2, false, "a subcommand is required"},
        StopCase{"option_without_subcommand",
                 {"--json"},
                 NO_ENV,
                 2,
                 false,
                 "a subcommand is required",
                 "{"},
        StopCase{"short_help", {"-h"}, NO_ENV, 0, true, "JSON output\n\nExamples:\n"},
        StopCase{"long_help", {"--help"}, NO_ENV, 0, true, "Global options:\n  -r, --reader"},
        StopCase{"subcommand_help_without_examples",
                 {"info", "-h"},
                 NO_ENV,
                 0,
                 true,
                 "Usage: pavon7 info [OPTIONS]",
                 "Examples:"},
        StopCase{"subcommand_help_lists_globals_after_own",
                 {"program", "--help"},
                 NO_ENV,
                 0,
                 true,
                 "--account <ACCOUNT>",
                 "Examples:"},
        StopCase{"help_subcommand", {"help"}, NO_ENV, 0, true, EXAMPLES_END},
        StopCase{"help_of_program",
                 {"--json", "help", "program"},
                 NO_ENV,
                 0,
                 true,
                 "Usage: pavon7 program [OPTIONS] --profile <PROFILE>"},
        StopCase{"help_inside_pin",
                 {"pin", "help", "set"},
                 NO_ENV,
                 0,
                 true,
                 "Usage: pavon7 pin set [OPTIONS] <PIN>"},
        StopCase{"help_of_unknown",
                 {"help", "nosuch"},
                 NO_ENV,
                 2,
                 false,
                 "unrecognized subcommand at position 2",
                 "nosuch"},
        StopCase{"help_of_help", {"help", "help"}, NO_ENV, 0, true, "Usage: pavon7 help [COMMAND]"},
        StopCase{"help_of_pin_help",
                 {"pin", "help", "help"},
                 NO_ENV,
                 0,
                 true,
                 "Usage: pavon7 pin help [COMMAND]"},
        StopCase{"version", {"--version"}, NO_ENV, 0, true, "pavon7 2.0.0\n"},
        StopCase{"short_version", {"-V"}, NO_ENV, 0, true, "pavon7 2.0.0\n"},
        StopCase{"version_only_on_root", {"info", "--version"}, NO_ENV, 2, false, "--version"},
        StopCase{"suggests_subcommand",
                 {"infp"},
                 NO_ENV,
                 2,
                 false,
                 "tip: a similar subcommand exists: 'info'"},
        StopCase{"suggests_option",
                 {"info", "--wiat", "3"},
                 NO_ENV,
                 2,
                 false,
                 "a similar argument exists: '--wait'"},
        StopCase{"pin_without_action_shows_help", {"pin"}, NO_ENV, 2, false, "Commands:\n  set"},
        StopCase{"key_without_action_shows_help", {"key"}, NO_ENV, 2, false, "Commands:\n  set"},
        StopCase{
            "pin_action_missing_with_options", {"pin", "-v"}, NO_ENV, 2, false, "Commands:\n  set"},
        StopCase{"key_action_missing_with_options",
                 {"--wait", "3", "key", "--json"},
                 NO_ENV,
                 2,
                 false,
                 "Commands:\n  set"},
        StopCase{"key_action_missing_with_env", {"key"}, KEY_ENV, 2, false, "Commands:\n  set"},
        StopCase{"global_options_alone",
                 {"-v", "--wait", "0", "-K=pw"},
                 NO_ENV,
                 2,
                 false,
                 "a subcommand is required",
                 "pw"},
        StopCase{"program_needs_profile", {"program"}, NO_ENV, 2, false, "--profile <PROFILE>"},
        StopCase{"profile_out_of_range", {"program", "-x", "10"}, NO_ENV, 2, false, "0..=9"},
        StopCase{"profile_negative", {"program", "-x", "-1"}, NO_ENV, 2, false, "--profile"},
        StopCase{"two_seed_sources",
                 {"program", "-x", "1", "--seed", "00", "--uri", "x"},
                 NO_ENV,
                 2,
                 false,
                 "cannot be used with"},
        StopCase{"qr_and_random",
                 {"program", "-x", "1", "--qr", "a.png", "--random-seed"},
                 NO_ENV,
                 2,
                 false,
                 "cannot be used with"},
        StopCase{"qr_pick_needs_qr", {"totp", "--qr-pick", "1"}, NO_ENV, 2, false, "--qr <IMAGE>"},
        StopCase{"algo_case",
                 {"program", "-x", "1", "--algo", "SHA1"},
                 NO_ENV,
                 2,
                 false,
                 "[possible values: sha1, sha256]"},
        StopCase{"digits_seven", {"totp", "--digits", "7"}, NO_ENV, 2, false, "4, 6, 8, 10"},
        StopCase{"step_45", {"totp", "--step", "45"}, NO_ENV, 2, false, "30, 60"},
        StopCase{"sleep_90", {"totp", "--sleep", "90"}, NO_ENV, 2, false, "15, 30, 60, 120"},
        StopCase{
            "time_beyond_32_bits", {"totp", "--time", "4294967296"}, NO_ENV, 2, false, "--time"},
        StopCase{
            "display_timeout_45", {"display-timeout", "45"}, NO_ENV, 2, false, "possible values"},
        StopCase{"display_timeout_missing", {"display-timeout"}, NO_ENV, 2, false, "<SECONDS>"},
        StopCase{"pin_set_missing", {"pin", "set"}, NO_ENV, 2, false, "<PIN>"},
        StopCase{"key_set_neither", {"key", "set"}, NO_ENV, 2, false, "--new-hex <NEW_HEX>"},
        StopCase{"key_set_both",
                 {"key", "set", "--new-hex", "AA", "--new-ascii", "b"},
                 NO_ENV,
                 2,
                 false,
                 "cannot be used with"},
        StopCase{"both_key_options",
                 {"--key", "AA", "info", "--key-ascii", "pw"},
                 NO_ENV,
                 2,
                 false,
                 "cannot be used with"},
        StopCase{"key_env_conflicts_with_key_ascii",
                 {"--key-ascii", "pw", "key", "verify"},
                 KEY_ENV,
                 2,
                 false,
                 "(set through PAVON7_KEY)",
                 "C0FFEE"},
        StopCase{"wait_not_a_number", {"info", "--wait", "x"}, NO_ENV, 2, false, "decimal number"},
        StopCase{"wait_negative", {"-w", "-1", "info"}, NO_ENV, 2, false, "decimal number"},
        StopCase{"wait_hex", {"--wait", "0x10", "info"}, NO_ENV, 2, false, "decimal number"},
        StopCase{"wait_beyond_64_bits",
                 {"--wait", "18446744073709551616", "info"},
                 NO_ENV,
                 2,
                 false,
                 "--wait"},
        StopCase{"wait_without_value", {"info", "--wait"}, NO_ENV, 2, false, "--wait <SECS>"},
        StopCase{"flag_with_value", {"info", "--verbose=yes"}, NO_ENV, 2, false, "--verbose"},
        StopCase{"legacy_sleep_5", {"legacy", "--sleep", "5"}, NO_ENV, 2, false, "1..=4"},
        StopCase{"legacy_step_3", {"legacy", "--step", "3"}, NO_ENV, 2, false, "1..=2"},
        StopCase{"legacy_algo_0", {"legacy", "--algo", "0"}, NO_ENV, 2, false, "1..=2"},
        StopCase{"legacy_profile_10", {"legacy", "--profile", "10"}, NO_ENV, 2, false, "0..=9"},
        StopCase{"title_not_utf8",
                 {"program", "-x", "1", "--title", "a\xff"},
                 NO_ENV,
                 2,
                 false,
                 "invalid UTF-8"},
        StopCase{"second_subcommand",
                 {"info", "readers"},
                 NO_ENV,
                 2,
                 false,
                 "unexpected argument 'readers'"},
        // Words that may be secrets typed in the wrong place are never shown back.
        StopCase{"extra_pin_not_echoed",
                 {"pin", "set", "1234", "5678"},
                 NO_ENV,
                 2,
                 false,
                 "position 4",
                 "5678"},
        StopCase{"pin_in_action_place_not_echoed",
                 {"pin", "4711"},
                 NO_ENV,
                 2,
                 false,
                 "unrecognized subcommand",
                 "4711"},
        StopCase{"only_first_leftover",
                 {"--key-ascii", "s3cr3t", "info", "--bogus", "JBSWY3DP"},
                 NO_ENV,
                 2,
                 false,
                 "unexpected argument at position 4",
                 "JBSWY3DP"},
        StopCase{"unknown_option_value_not_echoed",
                 {"info", "--keyy=hunter2"},
                 NO_ENV,
                 2,
                 false,
                 "a similar argument exists: '--key'",
                 "hunter2"},
        StopCase{"known_option_with_value_named_alone",
                 {"info", "--seed=hunter2"},
                 NO_ENV,
                 2,
                 false,
                 "unexpected argument '--seed' found",
                 "hunter2"},
        StopCase{"unknown_short_cluster_not_echoed",
                 {"info", "-zhunter2"},
                 NO_ENV,
                 2,
                 false,
                 "position 2",
                 "hunter2"},
        StopCase{"out_of_range_number_not_echoed",
                 {"program", "-x", "8073"},
                 NO_ENV,
                 2,
                 false,
                 "not in 0..=9",
                 "8073"},
        StopCase{"wrong_choice_not_echoed",
                 {"display-timeout", "8073"},
                 NO_ENV,
                 2,
                 false,
                 "possible values",
                 "8073"},
        StopCase{"conflict_without_values",
                 {"--key", "A1B2", "--key-ascii", "hunter2", "info"},
                 NO_ENV,
                 2,
                 false,
                 "cannot be used with",
                 "hunter2"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A stray word is named only when it is exactly an option or subcommand name; any other word
// may be a key, PIN or seed typed in the wrong place, and only its position is given.
TEST(ParserStrayWords, NeverShownUnlessExactlyAName) {
    // Words that look like keys, PINs, base32 seeds, hex values or near-miss names. None of them
    // is exactly a known option or subcommand name.
    const std::vector<std::string> secrets{
        "horse",           "correct-horse", "8073",  "JBSWY3DPEHPK3PXP", "GEZDGNBV====", "--horse",
        "--horse=battery", "-zorse",        "a1-b2", "0xC0FFEE",         "infoo",        "set2"};
    // Each context with the position the stray word takes in it.
    const std::vector<std::pair<std::vector<std::string>, int>> contexts{
        {{"key", "verify", "-K", "pw"}, 5},
        {{"program", "-x", "1", "-b", "abcd"}, 6},
        {{"pin", "set", "1234"}, 4},
        {{"pin"}, 2},
        {{"help"}, 2},
        {{}, 1},
    };
    // Every secret is tried after every context, so it is always the first unexpected word, at the
    // stated position.
    for (const auto& [context, position] : contexts) {
        for (const std::string& secret : secrets) {
            // Options after `help` are ignored: it prints the help.
            if (context == std::vector<std::string>{"help"} && secret.starts_with("-")) continue;
            std::vector<std::string> words = context;
            words.push_back(secret);
            const auto result = parse_command_line(line(words), NO_ENV);
            ASSERT_FALSE(result.has_value()) << secret;
            EXPECT_EQ(result.error().exit_code, 2) << secret;
            const std::string& err = result.error().err;
            // For a --long=value word, only the part before '=' is searched. That also covers the
            // full word, since the name is its prefix.
            const std::string shown =
                secret.starts_with("--") ? secret.substr(0, secret.find('=')) : secret;
            EXPECT_THAT(err, Not(HasSubstr(shown))) << err;
            // The expected position is that of the stray word, which is the context's length plus
            // one.
            EXPECT_THAT(err, HasSubstr("position " + std::to_string(position))) << err;
        }
    }
    // The same word as an option's value and as a stray word: the stray one is pointed at.
    const auto twice = parse_command_line(line({"key", "verify", "-K", "horse", "horse"}), NO_ENV);
    // Expecting position 5 rather than 4 shows the parser points at the stray word, not at the
    // first place the same text occurs.
    ASSERT_FALSE(twice.has_value());
    EXPECT_THAT(twice.error().err, HasSubstr("position 5"));

    // Exact option or subcommand names carry no secret, so the message quotes them.
    for (const auto& [words, named] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"info", "readers"}, "'readers'"},
             {{"pin", "set", "1234", "--seed"}, "'--seed'"},
             {{"key", "verify", "-s"}, "'-s'"},
             {{"pin", "set", "1234", "remove"}, "'remove'"}}) {
        const auto result = parse_command_line(line(words), NO_ENV);
        ASSERT_FALSE(result.has_value());
        EXPECT_THAT(result.error().err, HasSubstr(named));
    }
}

TEST(ParserStrayWords, PositionCountsWordsAsTyped) {
    // "legacy" put in by the rewrite for old scripts is not counted.
    const auto result = parse_command_line(line({"legacy", "-x", "1", "-s", "aa", "hunter2"}),
                                           NO_ENV, ParseStyle{.legacy_inserted = true});
    ASSERT_FALSE(result.has_value());
    // hunter2 is the sixth word after the program name. Because the inserted legacy is not
    // counted, it is reported at position 5.
    EXPECT_THAT(result.error().err, HasSubstr("position 5"));
    // `-K=pw` is one word as typed.
    const auto split = parse_command_line(line({"key", "verify", "-K=pw", "hunter2"}), NO_ENV);
    ASSERT_FALSE(split.has_value());
    // -K=pw counts as one word, so hunter2 sits at position 4.
    EXPECT_THAT(split.error().err, HasSubstr("position 4"));
}

TEST(ParserRepeats, SingleValueOptionGivenTwiceIsRefused) {
    // Each case repeats one single-value option, in long, short or joined forms and on either side
    // of the subcommand. The expected text quotes the option as it appears in usage.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"totp", "-s", "00", "-s", "11"}, "'--seed <SEED>'"},
        {{"--reader", "a", "--reader", "b", "info"}, "'--reader <READER>'"},
        {{"-w", "1", "info", "--wait=2"}, "'--wait <SECS>'"},
        {{"-K", "pw1", "key", "verify", "-K=pw2"}, "'--key-ascii <TEXT>'"},
        {{"program", "-x", "1", "-x", "2"}, "'--profile <PROFILE>'"},
        {{"totp", "--random-seed", "--random-seed", "4"}, "'--random-seed [<BYTES>]'"},
        {{"legacy", "-l", "a", "--log", "b"}, "'--log <LOG>'"},
        {{"key", "set", "--new-ascii", "pw1", "--new-ascii", "pw2"}, "'--new-ascii <NEW_ASCII>'"},
    };
    for (const auto& [words, option] : cases) {
        const auto result = parse_command_line(line(words), NO_ENV);
        ASSERT_FALSE(result.has_value()) << option;
        EXPECT_EQ(result.error().exit_code, 2);
        EXPECT_THAT(result.error().err, HasSubstr(option + " cannot be used multiple times"));
        // The refusal names the option but never any of its values.
        EXPECT_THAT(result.error().err, Not(HasSubstr("pw1")));
        EXPECT_THAT(result.error().err, Not(HasSubstr("pw2")));
    }
    // A flag given twice means the same.
    EXPECT_TRUE(parse_command_line(line({"-v", "info", "--verbose"}), NO_ENV).has_value());
}

// Reports a parse failure as a test failure but carries on with a default Cli, so the later checks
// fail instead of the test stopping.
Cli parsed(std::vector<std::string> args, const Environment& env = {}) {
    auto result = parse_command_line(line(std::move(args)), env);
    if (!result) ADD_FAILURE() << result.error().err;
    return result.value_or(Cli{});
}

TEST(ParserReads, GlobalOptionsAnywhereAndInAllForms) {
    // The joined short form, the long form with '=', and the separate word after the subcommand
    // all give the same value.
    EXPECT_EQ(parsed({"-w30", "info"}).global.wait, 30u);
    EXPECT_EQ(parsed({"--wait=30", "info"}).global.wait, 30u);
    EXPECT_EQ(parsed({"info", "--wait", "30"}).global.wait, 30u);
    EXPECT_EQ(parsed({"info", "-w", "017"}).global.wait, 17u);  // decimal, never octal
    // The wait is 15 seconds when --wait is absent, and UINT64_MAX is the largest value accepted.
    EXPECT_EQ(parsed({"info"}).global.wait, 15u);
    EXPECT_EQ(parsed({"info", "--wait", "18446744073709551615"}).global.wait, UINT64_MAX);

    // Global flags are accepted both between the pin subcommand and its action and after the
    // action.
    const Cli pin = parsed({"pin", "--verbose", "remove", "--json"});
    EXPECT_TRUE(pin.global.verbose);
    EXPECT_TRUE(pin.global.json);
    ASSERT_TRUE(std::holds_alternative<PinArgs>(pin.command));
    EXPECT_TRUE(std::holds_alternative<PinRemove>(std::get<PinArgs>(pin.command)));
}

TEST(ParserReads, EnvironmentCountsWhenSetEvenEmpty) {
    // A variable set to an empty string still counts as a value. An option given on the command
    // line wins over the environment.
    EXPECT_EQ(parsed({"info"}, {.reader = "", .key = std::nullopt}).global.reader, "");
    EXPECT_EQ(parsed({"info"}, {.reader = "env", .key = std::nullopt}).global.reader, "env");
    EXPECT_EQ(parsed({"-r", "cli", "info"}, {.reader = "env", .key = std::nullopt}).global.reader,
              "cli");
    EXPECT_EQ(parsed({"info"}, {.reader = std::nullopt, .key = ""}).global.key_hex, "");
    EXPECT_EQ(parsed({"--key", "AA", "info"}, {.reader = std::nullopt, .key = "BB"}).global.key_hex,
              "AA");
    EXPECT_FALSE(parsed({"info"}).global.key_hex.has_value());
}

// `-X=value` is the value `value`, as `--long=value` is, for every kind of short option.
TEST(ParserReads, ShortOptionJoinedByEquals) {
    const Cli keys = parsed({"-K=secret", "-r=ACS", "-w=7", "key", "verify"});
    EXPECT_EQ(keys.global.key_ascii, "secret");
    EXPECT_EQ(keys.global.reader, "ACS");
    EXPECT_EQ(keys.global.wait, 7u);
    EXPECT_EQ(parsed({"info", "-k=C0FFEE"}).global.key_hex, "C0FFEE");
    EXPECT_EQ(parsed({"info", "-vK=pw"}).global.key_ascii, "pw");   // after a flag
    // Only the first '=' after the letter separates the option from its value. Later ones belong
    // to the value, and the value may be empty or start with '-'.
    EXPECT_EQ(parsed({"info", "-K==pw"}).global.key_ascii, "=pw");  // one '=' is the joint
    EXPECT_EQ(parsed({"info", "-K="}).global.key_ascii, "");
    EXPECT_EQ(parsed({"info", "-K=-v"}).global.key_ascii, "-v");

    const Cli program = parsed(
        {"program", "-x=3", "-s=00ff", "-n=T1", "-a=sha256", "-d=8", "-e=60", "-p=15", "-t=0"});
    const auto& p = std::get<ProgramArgs>(program.command);
    EXPECT_EQ(p.profile, 3);                          // number
    EXPECT_EQ(p.seed.seed, "00ff");                   // text
    EXPECT_EQ(p.title, "T1");                         // text
    EXPECT_EQ(p.config.algo, AlgoArg::Sha256);        // choice
    EXPECT_EQ(p.config.digits, "8");                  // choice
    EXPECT_EQ(p.config.step, "60");                   // choice
    EXPECT_EQ(p.config.sleep, "15");                  // choice
    EXPECT_EQ(p.config.time, 0u);                     // number
    // Paths keep bytes that are not valid UTF-8, unlike --title, which title_not_utf8 shows
    // refusing them.
    const Cli qr = parsed({"totp", "-q=a\xff.png"});  // path
    EXPECT_EQ(std::get<TotpArgs>(qr.command).seed.qr, "a\xff.png");
    const Cli legacy = parsed({"legacy", "-b=JBSWY3DP", "-l=", "-x=2"});
    const auto& l = std::get<LegacyArgs>(legacy.command);
    EXPECT_EQ(l.seedbase32, "JBSWY3DP");
    EXPECT_EQ(l.log, "");
    EXPECT_EQ(l.profile, 2);
}

TEST(ParserReads, ProgramRecord) {
    // set is read as the program subcommand. --random-seed without a value gives 0, issuer has a
    // default when not given, and an empty --account stays empty.
    const Cli cli = parsed({"set", "-x", "3", "--random-seed", "--algo", "sha256", "-d", "8",
                            "--title", "GitHub", "--keep-config", "--account", ""});
    ASSERT_TRUE(std::holds_alternative<ProgramArgs>(cli.command));
    const auto& p = std::get<ProgramArgs>(cli.command);
    EXPECT_EQ(p.profile, 3);
    EXPECT_EQ(p.seed.random_seed, 0u);
    EXPECT_EQ(p.config.algo, AlgoArg::Sha256);
    EXPECT_EQ(p.config.digits, "8");
    EXPECT_EQ(p.title, "GitHub");
    EXPECT_TRUE(p.keep_config);
    EXPECT_EQ(p.issuer, "Varnex");
    EXPECT_EQ(p.account, "");

    // The optional value of --random-seed may follow either as the next word or after '='.
    for (auto form : {std::vector<std::string>{"program", "-x", "1", "--random-seed", "24"},
                      std::vector<std::string>{"program", "-x", "1", "--random-seed=24"}}) {
        const Cli c = parsed(form);
        EXPECT_EQ(std::get<ProgramArgs>(c.command).seed.random_seed, 24u);
    }
    const Cli qr = parsed({"program", "-x", "0", "--qr", "a\xff.png", "--qr-pick", "2", "-t", "0"});
    EXPECT_EQ(std::get<ProgramArgs>(qr.command).seed.qr, "a\xff.png");
    EXPECT_EQ(std::get<ProgramArgs>(qr.command).seed.qr_pick, 2u);
    EXPECT_EQ(std::get<ProgramArgs>(qr.command).config.time, 0u);
}

TEST(ParserReads, OtherRecords) {
    EXPECT_EQ(std::get<DisplayTimeoutArgs>(parsed({"display-timeout", "120"}).command).seconds,
              "120");
    // 4294967295 is the largest 32-bit time, and sync-time accepts it.
    EXPECT_EQ(std::get<SyncTimeArgs>(parsed({"sync-time", "-t", "4294967295"}).command).time,
              4294967295u);
    EXPECT_EQ(std::get<PinSet>(std::get<PinArgs>(parsed({"pin", "set", "123456789"}).command)).pin,
              "123456789");
    const auto key = std::get<KeyArgs>(parsed({"key", "set", "--new-ascii", "Fresh"}).command);
    EXPECT_EQ(std::get<KeySet>(key).new_ascii, "Fresh");
    EXPECT_TRUE(std::get<ResetArgs>(parsed({"reset", "-y"}).command).yes);
    EXPECT_TRUE(std::holds_alternative<TotpArgs>(parsed({"totp", "--random-seed"}).command));

    // legacy takes values that the newer commands refuse: here 7 digits and a time beyond 32 bits
    // both pass, while totp rejects each of them.
    const auto legacy = std::get<LegacyArgs>(
        parsed({"legacy", "-s",          "31", "-x", "2",  "-t",       "4294967296",
                "-d",     "7",           "-e", "1",  "-a", "2",        "-p",
                "4",      "--removepin", "-f", "-n", "T",  "--setkey", "AA",
                "--pin",  "1",           "-l", "x"})
            .command);
    EXPECT_EQ(legacy.time, 4294967296u);
    EXPECT_EQ(legacy.otpdigits, 7);
    EXPECT_EQ(legacy.algo, 2);
    EXPECT_EQ(legacy.sleep, 4);
    EXPECT_EQ(legacy.profile, 2);
    EXPECT_TRUE(legacy.removepin && legacy.factoryreset);
    EXPECT_EQ(legacy.log, "x");
}

}  // namespace
}  // namespace pavon7::cli
