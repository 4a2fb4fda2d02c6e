/*
 * Checks how the command layer finds a command by its name and how it answers when the arguments
 * don't decode. find_command is checked against a table of exact names. Harness::call sends each
 * call through the layer and waits for its one reply, while invoke_handler is called directly to
 * see which calls it takes and which it hands back unanswered. The ArgumentErrors tests fix the
 * exact error text for each argument. Its prefix names the argument and the command, and the rest
 * names what the decoder expected, so any change to a field's type, order or message shows up
 * here. expect_errors runs all the cases of one test on one Harness, so each case also shows that
 * the layer keeps answering after an earlier failure.
 */
#include <gtest/gtest.h>

#include "harness.hpp"

namespace pavon7_gui::testing {
namespace {

// Each pair ties the name the page sends to the Command value it must resolve to. The list holds
// nineteen names, and the loop streams the name so that a failing row says which one it is.
TEST(Dispatcher, FindsEveryCommandByItsExactName) {
    const std::vector<std::pair<std::string, Command>> names{
        {"readers", Command::Readers},
        {"read_token", Command::ReadToken},
        {"program_profile", Command::ProgramProfile},
        {"set_pin", Command::SetPin},
        {"remove_pin", Command::RemovePin},
        {"change_key", Command::ChangeKey},
        {"verify_key", Command::VerifyKey},
        {"factory_reset", Command::FactoryReset},
        {"sync_time", Command::SyncTime},
        {"set_display_timeout", Command::SetDisplayTimeout},
        {"set_trace", Command::SetTrace},
        {"generate_seed", Command::GenerateSeed},
        {"validate_title", Command::ValidateTitle},
        {"preview_code", Command::PreviewCode},
        {"check_seed", Command::CheckSeed},
        {"parse_uri", Command::ParseUri},
        {"qr_image", Command::QrImage},
        {"qr_frame", Command::QrFrame},
        {"qr_screen", Command::QrScreen},
    };
    for (const auto& [name, command] : names) {
        EXPECT_EQ(find_command(name), command) << name;
    }
}

// Each name differs from a real one only by case, a leading or trailing space, a missing or extra
// character, a suffix or a trailing newline, and one name is empty. Lookup must therefore compare
// whole strings exactly, with no prefix match, trimming or case folding. Every one of them must
// fail with "Command <name> not found".
TEST(Dispatcher, UnknownNamesAreAnsweredByTheFrameworkAndRunNothing) {
    Harness h;
    for (const std::string name :
         {"Readers", "readers ", " readers", "read_tokens", "read_toke", "", "set_traces",
          "qr_screen2", "sync_time\n", "program_profile_", "set_display_timeout_x",
          "generate_seed!", "check_seed_and_more", "program_profile__", "qr_screen_and_more"}) {
        EXPECT_TRUE(failed_with(h.call(name), "Command " + name + " not found")) << name;
    }
    // trace is still false after "set_traces" and the other near misses, which shows that none of
    // these calls reached set_trace's handler.
    EXPECT_FALSE(h.layer.state().trace.load());
}

// "verify" is not a command ("verify_key" is). invoke_handler returns false for it and never calls
// the Call's responder, not even after drain has run whatever was queued. The reply for such a
// name comes from the layer around it, as the test above sees through h.call.
TEST(Dispatcher, InvokeHandlerReleasesAnUnknownCallUnanswered) {
    Harness h;
    bool answered = false;
    Call call{"verify", Json::object(), {}, Responder([&](Reply) { answered = true; })};
    EXPECT_FALSE(h.layer.invoke_handler(std::move(call)));
    h.layer.drain();
    EXPECT_FALSE(answered);
}

// A known task command is taken by invoke_handler (true) even though its required conn key is
// missing. The argument error is found later, inside the task, and its reply is queued for this
// thread.
TEST(Dispatcher, TaskCommandWithBadArgumentsIsHandledAndAnswersFromItsTask) {
    Harness h;
    std::optional<Reply> answer;
    Call call{"read_token", Json::object(), {}, Responder([&](Reply r) { answer = std::move(r); })};
    EXPECT_TRUE(h.layer.invoke_handler(std::move(call)));
    // The reply only arrives when drain runs here. So the loop waits for the shell's wake in steps
    // of 100 ms, drains after each one, and gives up at HANG_LIMIT.
    const auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        h.shell.wait_for_wake(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        h.layer.drain();
    }
    // ASSERT, not EXPECT, because the next line dereferences answer.
    ASSERT_TRUE(answer);
    EXPECT_TRUE(failed_with(*answer,
                            "invalid args `conn` for command `read_token`: command read_token "
                            "missing required key conn"));
}

// One row of an argument-error table: the command, the JSON arguments it is sent, and the exact
// error text its reply must carry.
struct ArgumentCase {
    std::string command;
    Json args;
    std::string error;
};

// All rows run in order on one Harness. The streamed command and dumped arguments name the failing
// row.
void expect_errors(const std::vector<ArgumentCase>& cases) {
    Harness h;
    for (const auto& c : cases) {
        EXPECT_TRUE(failed_with(h.call(c.command, c.args), c.error))
            << c.command << " " << c.args.dump();
    }
}

// A key input in "default" mode, which takes no value; the KeyInput rows show that adding a value
// to it is refused.
const Json DEFAULT_KEY = {{"mode", "default"}};

// Builds a security request with an empty conn and DEFAULT_KEY, then sets each member of members,
// replacing a default of the same name. For example, req_with({{"pin", 1234}}) gives conn {}, key
// {mode: default} and pin 1234, and req_with({{"conn", 1}}) replaces conn itself.
Json req_with(Json members) {
    Json req = {{"conn", Json::object()}, {"key", DEFAULT_KEY}};
    for (auto& [k, v] : members.items()) req[k] = v;
    return req;
}

// conn decodes from an object or from an array of exactly two elements. An empty argument object
// and a bare array both report the missing key; arrays of 0 or 1 elements ask for 2, and 3
// elements ask for fewer. waitSecs must be a non-negative integer: 2.0 is refused as a float even
// though it is whole. reader must be a string. In the escaped row the reader string is valid, so
// waitSecs fails, and the error shows the tab escaped as \t. The factory_reset row shows the same
// conn decoder with its own command in the prefix, and that the array's first element is checked
// as a string.
TEST(ArgumentErrors, ConnAsThePageCouldSendIt) {
    const std::string pre = "invalid args `conn` for command `read_token`: ";
    expect_errors({
        {"read_token", Json::object(), pre + "command read_token missing required key conn"},
        {"read_token", Json::array(), pre + "command read_token missing required key conn"},
        {"read_token", {{"conn", nullptr}}, pre + "invalid type: null, expected struct Conn"},
        {"read_token", {{"conn", 5}}, pre + "invalid type: integer `5`, expected struct Conn"},
        {"read_token",
         {{"conn", "usb"}},
         pre + "invalid type: string \"usb\", expected struct Conn"},
        {"read_token",
         {{"conn", Json::array({nullptr})}},
         pre + "invalid length 1, expected struct Conn with 2 elements"},
        {"read_token",
         {{"conn", Json::array()}},
         pre + "invalid length 0, expected struct Conn with 2 elements"},
        {"read_token",
         {{"conn", Json::array({nullptr, 2, 3})}},
         pre + "invalid length 3, expected fewer elements in array"},
        {"read_token",
         {{"conn", {{"waitSecs", -1}}}},
         pre + "invalid value: integer `-1`, expected u64"},
        {"read_token",
         {{"conn", {{"waitSecs", 2.0}}}},
         pre + "invalid type: floating point `2.0`, expected u64"},
        {"read_token",
         {{"conn", {{"waitSecs", 2.5}}}},
         pre + "invalid type: floating point `2.5`, expected u64"},
        {"read_token",
         {{"conn", {{"waitSecs", "2"}}}},
         pre + "invalid type: string \"2\", expected u64"},
        {"read_token",
         {{"conn", {{"waitSecs", true}}}},
         pre + "invalid type: boolean `true`, expected u64"},
        {"read_token",
         {{"conn", {{"reader", 5}}}},
         pre + "invalid type: integer `5`, expected a string"},
        {"read_token",
         {{"conn", {{"reader", Json::array()}}}},
         pre + "invalid type: sequence, expected a string"},
        {"read_token",
         {{"conn", {{"reader", Json::object()}}}},
         pre + "invalid type: map, expected a string"},
        {"read_token",
         {{"conn", {{"reader", "x\"y\\z"}, {"waitSecs", "a\tb"}}}},
         pre + "invalid type: string \"a\\tb\", expected u64"},
        {"factory_reset",
         {{"conn", Json::array({1, nullptr})}},
         "invalid args `conn` for command `factory_reset`: invalid type: integer `1`, expected a "
         "string"},
    });
}

// The req argument of each of these six commands decodes as a SecurityRequest. As an object it
// needs conn and key, and conn is the field reported when both are absent. As an array it needs
// exactly four elements, the third checked as a string. Extra members are decoded too: pin must be
// a string, and newKey takes the KeyInput variants, so "Hex" fails on its case. With both conn 1
// and pin 1234, the error reported is conn's.
TEST(ArgumentErrors, SecurityRequestOfEverySecuredCommand) {
    for (const std::string command : {"verify_key", "sync_time", "set_pin", "remove_pin",
                                      "change_key", "set_display_timeout"}) {
        // The prefix puts the argument and the command in backticks. The missing-key text repeats
        // the command name without them.
        const std::string pre = "invalid args `req` for command `" + command + "`: ";
        expect_errors({
            {command, Json::object(), pre + "command " + command + " missing required key req"},
            {command,
             {{"req", nullptr}},
             pre + "invalid type: null, expected struct SecurityRequest"},
            {command, {{"req", Json::object()}}, pre + "missing field `conn`"},
            {command, {{"req", {{"key", DEFAULT_KEY}}}}, pre + "missing field `conn`"},
            {command, {{"req", {{"conn", Json::object()}}}}, pre + "missing field `key`"},
            {command,
             {{"req", {{"conn", nullptr}, {"key", DEFAULT_KEY}}}},
             pre + "invalid type: null, expected struct Conn"},
            {command,
             {{"req", req_with({{"pin", 1234}})}},
             pre + "invalid type: integer `1234`, expected a string"},
            {command,
             {{"req", req_with({{"conn", 1}, {"pin", 1234}})}},
             pre + "invalid type: integer `1`, expected struct Conn"},
            {command,
             {{"req", req_with({{"newKey", {{"mode", "Hex"}}}})}},
             pre + "unknown variant `Hex`, expected one of `default`, `ascii`, `hex`"},
            {command,
             {{"req", Json::array({Json::object(), DEFAULT_KEY, nullptr})}},
             pre + "invalid length 3, expected struct SecurityRequest with 4 elements"},
            {command,
             {{"req", Json::array({Json::object(), DEFAULT_KEY})}},
             pre + "invalid length 2, expected struct SecurityRequest with 4 elements"},
            {command,
             {{"req", Json::array({Json::object(), DEFAULT_KEY, nullptr, nullptr, nullptr})}},
             pre + "invalid length 5, expected fewer elements in array"},
            {command,
             {{"req", Json::array({Json::object(), DEFAULT_KEY, 7, nullptr})}},
             pre + "invalid type: integer `7`, expected a string"},
        });
    }
}

// KeyInput is an adjacently tagged enum. As an object, mode holds the variant name and value holds
// its content: default takes no value, while ascii and hex need a string. Variant names are exact
// lowercase; "DEFAULT" and "" are unknown. mode may also be a map with exactly one key naming the
// variant, and zero or two keys fail. The array form needs exactly [variant, content]: even
// ["default"] fails with length 1, and three elements ask for fewer. A bare string or null is
// refused.
TEST(ArgumentErrors, KeyInputForms) {
    const std::string pre = "invalid args `req` for command `verify_key`: ";
    // Puts the key into a verify_key request with an empty conn, so that only the key can fail.
    const auto with_key = [](Json key) {
        return Json{{"req", {{"conn", Json::object()}, {"key", std::move(key)}}}};
    };
    // The variant list in the order the decoder reports it, shared by every unknown-variant row
    // below.
    const std::string variants = "expected one of `default`, `ascii`, `hex`";
    expect_errors({
        {"verify_key", with_key({{"mode", "DEFAULT"}}),
         pre + "unknown variant `DEFAULT`, " + variants},
        {"verify_key", with_key({{"mode", ""}}), pre + "unknown variant ``, " + variants},
        {"verify_key", with_key({{"value", "abc"}}), pre + "missing field `mode`"},
        {"verify_key", with_key(Json::object()), pre + "missing field `mode`"},
        {"verify_key", with_key({{"mode", "ascii"}}), pre + "missing field `value`"},
        {"verify_key", with_key({{"mode", "hex"}, {"value", nullptr}}),
         pre + "invalid type: null, expected a string"},
        {"verify_key", with_key({{"mode", "ascii"}, {"value", 5}}),
         pre + "invalid type: integer `5`, expected a string"},
        {"verify_key", with_key({{"mode", "default"}, {"value", "x"}}),
         pre + "invalid type: string \"x\", expected unit variant KeyInput::Default"},
        {"verify_key", with_key({{"mode", {{"default", 1}}}}),
         pre + "invalid type: integer `1`, expected unit"},
        {"verify_key", with_key({{"mode", {{"root", nullptr}}}}),
         pre + "unknown variant `root`, " + variants},
        {"verify_key", with_key({{"mode", {{"ascii", nullptr}, {"hex", nullptr}}}}),
         pre + "invalid value: map, expected map with a single key"},
        {"verify_key", with_key({{"mode", Json::object()}}),
         pre + "invalid value: map, expected map with a single key"},
        {"verify_key", with_key({{"mode", 5}}),
         pre + "invalid type: integer `5`, expected string or map"},
        {"verify_key", with_key({{"mode", Json::array({"ascii"})}}),
         pre + "invalid type: sequence, expected string or map"},
        {"verify_key", with_key(Json::array({"default"})),
         pre + "invalid length 1, expected adjacently tagged enum KeyInput"},
        {"verify_key", with_key(Json::array()),
         pre + "invalid length 0, expected adjacently tagged enum KeyInput"},
        {"verify_key", with_key(Json::array({5, nullptr})),
         pre + "invalid type: integer `5`, expected variant identifier"},
        {"verify_key", with_key(Json::array({"hex", "00", "x"})),
         pre + "invalid length 3, expected fewer elements in array"},
        {"verify_key", with_key(Json::array({"default", "x"})),
         pre + "invalid type: string \"x\", expected unit variant KeyInput::Default"},
        {"verify_key", with_key("default"),
         pre + "invalid type: string \"default\", expected adjacently tagged enum KeyInput"},
        {"verify_key", with_key(nullptr),
         pre + "invalid type: null, expected adjacently tagged enum KeyInput"},
    });
}

// seconds, the second argument, is a u32. -15 and 4294967296 (2^32, one past the largest u32) are
// out of range, and the string "30" is refused. With no arguments at all, the error names req
// rather than seconds, so req is checked first.
TEST(ArgumentErrors, SecondArgumentOfSetDisplayTimeout) {
    const std::string pre = "invalid args `seconds` for command `set_display_timeout`: ";
    // A request that decodes, so every row that sends it fails only on seconds.
    const Json req = req_with(Json::object());
    expect_errors({
        {"set_display_timeout",
         {{"req", req}},
         pre + "command set_display_timeout missing required key seconds"},
        {"set_display_timeout", Json::object(),
         "invalid args `req` for command `set_display_timeout`: command set_display_timeout "
         "missing required key req"},
        {"set_display_timeout",
         {{"req", req}, {"seconds", -15}},
         pre + "invalid value: integer `-15`, expected u32"},
        {"set_display_timeout",
         {{"req", req}, {"seconds", 4294967296}},
         pre + "invalid value: integer `4294967296`, expected u32"},
        {"set_display_timeout",
         {{"req", req}, {"seconds", "30"}},
         pre + "invalid type: string \"30\", expected u32"},
    });
}

// A ProgramRequest object needs conn, key and profile. Rows that leave out seed, title and
// settings still fail on other fields. profile is a u8: 256 is out of range and 10.0 is refused as
// a float. The array form needs six elements. Settings has five fields, a string algorithm, u8
// digits, u64 step, u32 displayTimeout and u32 time, where null time is accepted by with's base
// settings, so the last two rows fail at 4 and 6 elements. When algorithm is dropped but digits is
// "six", the type error on digits is reported, not the missing algorithm.
TEST(ArgumentErrors, ProgramRequestAndItsSettings) {
    const std::string pre = "invalid args `req` for command `program_profile`: ";
    const Json settings = {{"algorithm", "SHA1"},
                           {"digits", 6},
                           {"step", 30},
                           {"displayTimeout", 30},
                           {"time", nullptr}};
    // Copies the valid settings and applies the patch. The string "<drop>" removes a field and any
    // other value replaces it. For example, with({{"digits", "<drop>"}, {"displayTimeout",
    // "<drop>"}}) leaves algorithm, step and time, and the error names digits.
    const auto with = [&](Json patch) {
        Json s = settings;
        for (auto& [k, v] : patch.items()) {
            if (v.is_string() && v == "<drop>") {
                s.erase(k);
            } else {
                s[k] = v;
            }
        }
        return Json{{"req",
                     {{"conn", Json::object()},
                      {"key", DEFAULT_KEY},
                      {"profile", 1},
                      {"seed", nullptr},
                      {"title", nullptr},
                      {"settings", s}}}};
    };
    // The 1e3 row shows that a JSON float is reported as floating point 1000.0 even though its
    // value is whole.
    expect_errors({
        {"program_profile", Json::object(),
         pre + "command program_profile missing required key req"},
        {"program_profile",
         {{"req", {{"conn", Json::object()}, {"key", DEFAULT_KEY}}}},
         pre + "missing field `profile`"},
        {"program_profile",
         {{"req", {{"conn", Json::object()}, {"key", DEFAULT_KEY}, {"profile", 10.0}}}},
         pre + "invalid type: floating point `10.0`, expected u8"},
        {"program_profile",
         {{"req", {{"conn", Json::object()}, {"key", DEFAULT_KEY}, {"profile", 256}}}},
         pre + "invalid value: integer `256`, expected u8"},
        {"program_profile",
         {{"req", Json::array({Json::object(), DEFAULT_KEY, 1, nullptr, nullptr})}},
         pre + "invalid length 5, expected struct ProgramRequest with 6 elements"},
        {"program_profile",
         {{"req",
           {{"conn", Json::object()},
            {"key", DEFAULT_KEY},
            {"profile", 1},
            {"seed", {{"format", "b32"}, {"value", "AA"}}}}}},
         pre + "unknown variant `b32`, expected one of `base32`, `hex`, `uri`"},
        {"program_profile",
         {{"req",
           {{"conn", Json::object()},
            {"key", DEFAULT_KEY},
            {"profile", 1},
            {"seed", {{"value", "AA"}}}}}},
         pre + "missing field `format`"},
        {"program_profile",
         {{"req",
           {{"conn", Json::object()},
            {"key", DEFAULT_KEY},
            {"profile", 1},
            {"seed", Json::array({"hex"})}}}},
         pre + "invalid length 1, expected adjacently tagged enum SeedInput"},
        {"program_profile",
         {{"req", {{"conn", Json::object()}, {"key", DEFAULT_KEY}, {"profile", 1}, {"title", 12}}}},
         pre + "invalid type: integer `12`, expected a string"},
        {"program_profile", with({{"digits", 256}}),
         pre + "invalid value: integer `256`, expected u8"},
        {"program_profile", with({{"digits", -1}}),
         pre + "invalid value: integer `-1`, expected u8"},
        {"program_profile", with({{"digits", 6.5}}),
         pre + "invalid type: floating point `6.5`, expected u8"},
        {"program_profile", with({{"step", "30"}}),
         pre + "invalid type: string \"30\", expected u64"},
        {"program_profile", with({{"displayTimeout", 1e3}}),
         pre + "invalid type: floating point `1000.0`, expected u32"},
        {"program_profile", with({{"time", 4294967296}}),
         pre + "invalid value: integer `4294967296`, expected u32"},
        {"program_profile", with({{"algorithm", nullptr}}),
         pre + "invalid type: null, expected a string"},
        {"program_profile", with({{"algorithm", "<drop>"}, {"digits", "six"}}),
         pre + "invalid type: string \"six\", expected u8"},
        {"program_profile", with({{"digits", "<drop>"}, {"displayTimeout", "<drop>"}}),
         pre + "missing field `digits`"},
        {"program_profile", with({{"algorithm", "<drop>"}}), pre + "missing field `algorithm`"},
        {"program_profile",
         {{"req",
           {{"conn", Json::object()}, {"key", DEFAULT_KEY}, {"profile", 1}, {"settings", 5}}}},
         pre + "invalid type: integer `5`, expected struct Settings"},
        {"program_profile",
         {{"req",
           {{"conn", Json::object()},
            {"key", DEFAULT_KEY},
            {"profile", 1},
            {"settings", Json::array({"SHA1", 6, 30, 30})}}}},
         pre + "invalid length 4, expected struct Settings with 5 elements"},
        {"program_profile",
         {{"req",
           {{"conn", Json::object()},
            {"key", DEFAULT_KEY},
            {"profile", 1},
            {"settings", Json::array({"SHA1", 6, 30, 30, nullptr, 1})}}}},
         pre + "invalid length 6, expected fewer elements in array"},
    });
}

// Arguments are decoded in order and the first failure is reported. For preview_code, seed is
// checked before algorithm, and algorithm before digits. So digits 300 is reported only once seed
// and algorithm decode, and a missing seed is reported even when algorithm and digits are bad too.
TEST(ArgumentErrors, InlineCommands) {
    expect_errors({
        {"set_trace", Json::object(),
         "invalid args `enabled` for command `set_trace`: command set_trace missing required key "
         "enabled"},
        {"set_trace",
         {{"enabled", "yes"}},
         "invalid args `enabled` for command `set_trace`: invalid type: string \"yes\", expected "
         "a boolean"},
        {"set_trace",
         {{"enabled", 1}},
         "invalid args `enabled` for command `set_trace`: invalid type: integer `1`, expected a "
         "boolean"},
        {"generate_seed",
         {{"bytes", -1}},
         "invalid args `bytes` for command `generate_seed`: invalid value: integer `-1`, expected "
         "u64"},
        {"generate_seed",
         {{"bytes", 2.5}},
         "invalid args `bytes` for command `generate_seed`: invalid type: floating point `2.5`, "
         "expected u64"},
        {"validate_title",
         {{"title", nullptr}},
         "invalid args `title` for command `validate_title`: invalid type: null, expected a "
         "string"},
        {"check_seed",
         {{"seed", {{"format", "hex"}}}},
         "invalid args `seed` for command `check_seed`: missing field `value`"},
        {"parse_uri", Json::object(),
         "invalid args `uri` for command `parse_uri`: command parse_uri missing required key uri"},
        {"preview_code",
         {{"seed", {{"format", "hex"}, {"value", "00"}}},
          {"algorithm", "SHA1"},
          {"digits", 300},
          {"step", 30}},
         "invalid args `digits` for command `preview_code`: invalid value: integer `300`, "
         "expected u8"},
        {"preview_code",
         {{"algorithm", 1}, {"digits", 300}},
         "invalid args `seed` for command `preview_code`: command preview_code missing required "
         "key seed"},
        {"preview_code",
         {{"seed", {{"format", "hex"}, {"value", "00"}}}, {"algorithm", 1}},
         "invalid args `algorithm` for command `preview_code`: invalid type: integer `1`, "
         "expected a string"},
    });
}

// A bytes body where a JSON argument is expected fails, naming the key and the bytes payload. An
// empty body counts as a bytes payload as well, as the sync_time call shows.
TEST(ArgumentErrors, RawBodyWhereArgumentsAreExpected) {
    Harness h;
    EXPECT_TRUE(failed_with(h.call_raw("set_trace", {1, 2, 3}),
                            "invalid args `enabled` for command `set_trace`: command set_trace "
                            "expected a value for key enabled but the IPC call used a bytes "
                            "payload"));
    EXPECT_TRUE(failed_with(h.call_raw("sync_time", {}),
                            "invalid args `req` for command `sync_time`: command sync_time "
                            "expected a value for key req but the IPC call used a bytes payload"));
}

}  // namespace
}  // namespace pavon7_gui::testing
