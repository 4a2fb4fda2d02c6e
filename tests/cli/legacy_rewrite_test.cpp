/*
 * Checks rewrite_legacy_args, which takes the whole argument list, argument zero included, and
 * returns a new list. The cases show two jobs. Old option spellings are swapped for new ones, but
 * only where an argument matches one exactly. The word legacy is put straight after argument zero
 * when the arguments name an action but no subcommand. There is no insertion for a leading help or
 * version option, for a subcommand word or alias at any position, or for a list of global options
 * only.
 */
#include "legacy_rewrite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pavon7::cli {
namespace {

using Args = std::vector<std::string>;

// One table row. The name becomes the test's suffix, so it may hold only letters, digits and
// underscores; in is the list given and out the exact list expected.
struct RewriteCase {
    const char* name;
    Args in;
    Args out;
};

class LegacyRewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(LegacyRewrite, RewritesOldFormsAndInsertsLegacy) {
    // Whole-vector equality, so an insertion in the wrong place fails as surely as a missed
    // rename.
    EXPECT_EQ(rewrite_legacy_args(GetParam().in), GetParam().out);
}

// Starts with the old -rp spelling but ends in a byte never valid in UTF-8, so the cases show such
// an argument is neither renamed nor an action by itself.
const std::string NOT_UTF8 = "-rp\xff";

// In the worked cases, {p, -ka, pw} becomes {p, --key-ascii, pw} with no insertion, so renaming
// comes first and the new spelling counts as global. {p, --json, -K, pw, -f} gains legacy because
// -f is not global, and --json=1 and -rpx count as actions too. Argument zero is renamed as well,
// and with nothing after it nothing is inserted.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyRewrite,
    testing::Values(
        RewriteCase{"lone_rp", {"p", "-rp"}, {"p", "legacy", "--removepin"}},
        RewriteCase{"every_old_form",
                    {"p", "-ka", "x", "-sk", "AA", "-pn", "1", "-ska", "y", "--keyascii", "z"},
                    {"p", "legacy", "--key-ascii", "x", "--setkey", "AA", "--pin", "1",
                     "--setkeyascii", "y", "--key-ascii", "z"}},
        RewriteCase{
            "old_style_profile",
            {"p", "-s", "3132", "-x", "2", "-t", "0", "-e", "1", "-a", "1", "-p", "2"},
            {"p", "legacy", "-s", "3132", "-x", "2", "-t", "0", "-e", "1", "-a", "1", "-p", "2"}},
        RewriteCase{"help_first", {"p", "--help", "-x", "1"}, {"p", "--help", "-x", "1"}},
        RewriteCase{"short_help_first", {"p", "-h"}, {"p", "-h"}},
        RewriteCase{"version_first", {"p", "-V"}, {"p", "-V"}},
        RewriteCase{"long_version_first", {"p", "--version"}, {"p", "--version"}},
        RewriteCase{"subcommand_word_as_value", {"p", "-n", "info"}, {"p", "-n", "info"}},
        RewriteCase{"subcommand_first", {"p", "info", "-rp"}, {"p", "info", "--removepin"}},
        RewriteCase{"alias_later", {"p", "-x", "1", "set"}, {"p", "-x", "1", "set"}},
        RewriteCase{
            "prefix_not_rewritten", {"p", "-rpx", "-x", "1"}, {"p", "legacy", "-rpx", "-x", "1"}},
        RewriteCase{"joined_value_not_rewritten", {"p", "-sk=AA"}, {"p", "legacy", "-sk=AA"}},
        RewriteCase{"case_matters", {"p", "-RP"}, {"p", "legacy", "-RP"}},
        RewriteCase{"argument_zero_rewritten", {"-rp"}, {"--removepin"}},
        RewriteCase{"program_only", {"p"}, {"p"}},
        RewriteCase{"word_not_option", {"p", "x"}, {"p", "x"}},
        RewriteCase{"empty_second", {"p", ""}, {"p", ""}},
        // Global options alone name no action: no legacy run, which would log in.
        RewriteCase{"json_alone", {"p", "--json"}, {"p", "--json"}},
        RewriteCase{"verbose_and_wait", {"p", "-v", "--wait", "0"}, {"p", "-v", "--wait", "0"}},
        RewriteCase{"reader", {"p", "-r", "nfc"}, {"p", "-r", "nfc"}},
        RewriteCase{"joined_values",
                    {"p", "--key=AA", "-w30", "-K=pw", "--reader=x", "--json"},
                    {"p", "--key=AA", "-w30", "-K=pw", "--reader=x", "--json"}},
        RewriteCase{"flag_cluster_then_value", {"p", "-vK", "pw"}, {"p", "-vK", "pw"}},
        RewriteCase{"old_key_form_alone", {"p", "-ka", "pw"}, {"p", "--key-ascii", "pw"}},
        RewriteCase{"value_missing", {"p", "--wait"}, {"p", "--wait"}},
        RewriteCase{"global_and_old_option",
                    {"p", "--json", "-K", "pw", "-f"},
                    {"p", "legacy", "--json", "-K", "pw", "-f"}},
        RewriteCase{
            "global_and_removepin", {"p", "-v", "-rp"}, {"p", "legacy", "-v", "--removepin"}},
        RewriteCase{"flag_given_a_value", {"p", "--json=1"}, {"p", "legacy", "--json=1"}},
        RewriteCase{"invalid_utf8_untouched", {"p", NOT_UTF8}, {"p", NOT_UTF8}},
        RewriteCase{"invalid_utf8_later_still_legacy",
                    {"p", "-f", NOT_UTF8},
                    {"p", "legacy", "-f", NOT_UTF8}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace pavon7::cli
