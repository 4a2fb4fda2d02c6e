/*
 * Checks the command-line front end's helpers that need no token: JSON rendering in pretty and
 * compact form, UTC text for 32-bit clock values, how token errors map to a message and an exit
 * code, and whether colour is used given the colour variables and a terminal. Each test compares
 * exact text or values, so any change to spacing, escaping or a code shows up here.
 */
#include "output.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cli_error.hpp"
#include "terminal.hpp"
#include "time_text.hpp"

namespace pavon7::cli {
namespace {

// Keys come out in byte order whatever order they were set in, so drift_seconds comes first and
// utc comes before utc_time. Each nesting level indents two more spaces, and an empty array stays
// on one line as [].
TEST(JsonOutput, PrettyFormSortsKeysAndIndentsByTwo) {
    Json doc;
    doc["utc_time"] = 1700000000u;
    doc["serial"] = "8266586100001";
    doc["drift_seconds"] = -3;
    doc["utc"] = "2023-11-14 22:13:20";
    doc["list"] = Json::array();
    doc["nested"] = Json{{"b", nullptr}, {"a", Json::array({true, false})}};
    EXPECT_EQ(render_pretty(doc),
              "{\n"
              "  \"drift_seconds\": -3,\n"
              "  \"list\": [],\n"
              "  \"nested\": {\n"
              "    \"a\": [\n"
              "      true,\n"
              "      false\n"
              "    ],\n"
              "    \"b\": null\n"
              "  },\n"
              "  \"serial\": \"8266586100001\",\n"
              "  \"utc\": \"2023-11-14 22:13:20\",\n"
              "  \"utc_time\": 1700000000\n"
              "}");
    EXPECT_EQ(render_pretty(Json::array()), "[]");
    EXPECT_EQ(render_pretty(Json::object()), "{}");
}

// A 0xFF byte that starts no valid UTF-8 sequence is replaced by U+FFFD (bytes EF BF BD) and
// rendering goes on.
TEST(JsonOutput, EscapesAndNeverFailsOnInvalidUtf8) {
    EXPECT_EQ(render_compact(Json("q\"b\\\b\f\n\r\t\x01\x1f é")),
              "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f é\"");
    // A reader name or path that is not UTF-8 must not end the program.
    EXPECT_EQ(render_compact(Json(std::string("a\xff") + "b")),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(TimeText, CoversTheWholeRange) {
    // Edges of the unsigned 32-bit range: the epoch, the last second of day one, the leap day of
    // 2000, 2100 (divisible by 100 but not by 400, so not a leap year), and 4294967295, the
    // largest value.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "1970-01-01 00:00:00"},          {86399, "1970-01-01 23:59:59"},
        {951782400, "2000-02-29 00:00:00"},  {1700000000, "2023-11-14 22:13:20"},
        {4102444800, "2100-01-01 00:00:00"}, {4294967295, "2106-02-07 06:28:15"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_utc(seconds), text) << seconds;
}

TEST(ExitCodes, FollowTheErrorKind) {
    // The table pins every kind: parameter faults give 1, reader and service faults 2, token,
    // PC/SC and response faults 3, key faults 4, a refused command 5 and another model 6.
    const std::pair<TokenError, int> cases[] = {
        {invalid_parameter("x"), 1},
        {error::Pcsc{"PC/SC error: x"}, 3},
        {error::NoReader{}, 2},
        {error::ReaderNotFound{"r"}, 2},
        {error::NoToken{}, 3},
        {error::WrongModel{"1234"}, 6},
        {error::TokenRemoved{}, 3},
        {error::NoPcscService{}, 2},
        {error::MalformedResponse{"x"}, 3},
        {error::WrongKey{2}, 4},
        {error::KeyBlocked{}, 4},
        {error::NotAuthenticated{}, 4},
        {error::CommandFailed{"SET SEED", StatusWord{0x6A80}}, 5},
    };
    for (const auto& [error, code] : cases) {
        const CliError cli = to_cli_error(error);
        EXPECT_EQ(cli.exit_code, code) << cli.message;
        EXPECT_EQ(cli.message, error.display());
    }
    EXPECT_EQ(usage_error("aborted"), (CliError{"aborted", 1}));
}

TEST(Colour, FollowsTheConventionalVariables) {
    struct Case {
        ColourEnvironment env;
        bool terminal;
        bool colour;
    };
    // A non-empty no_color turns colour off even against clicolor_force, and an empty one is
    // ignored. clicolor_force other than "0" turns colour on without a terminal and overrides
    // clicolor "0". clicolor "1" does not turn it on without a terminal.
    const Case cases[] = {
        {{}, true, true},
        {{}, false, false},
        {{.no_color = "1"}, true, false},
        {{.no_color = ""}, true, true},
        {{.no_color = "1", .clicolor_force = "1"}, false, false},
        {{.clicolor_force = "1"}, false, true},
        {{.clicolor_force = "0"}, false, false},
        {{.clicolor = "0"}, true, false},
        {{.clicolor = "0", .clicolor_force = "1"}, false, true},
        {{.clicolor = "1"}, false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(use_colour(c.env, c.terminal), c.colour);
}

}  // namespace
}  // namespace pavon7::cli
