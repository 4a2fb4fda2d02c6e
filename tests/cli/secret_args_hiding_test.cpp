/*
 * Table-driven tests for hide_secret_args. Each case builds an argv of pointers into its own
 * strings, names the secret values, and expects each of those values overwritten with 'x' at its
 * own length, while option names, command words and other values stay as they were. The cases
 * cover separate values, values joined with '=', joined to a short option or to a cluster,
 * positional PINs, and secrets that equal a command word or begin with a dash.
 */
#include "secret_args_hiding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pavon7::cli {
namespace {

using Args = std::vector<std::string>;

struct HidingCase {
    const char* name;
    Args in;
    std::vector<std::string_view> secrets;
    Args out;
};

// Lets gtest show a case by its name instead of dumping the struct's bytes.
void PrintTo(const HidingCase& c, std::ostream* out) {
    *out << c.name;
}

class SecretArgsHiding : public testing::TestWithParam<HidingCase> {};

TEST_P(SecretArgsHiding, OverwritesValuesAndKeepsNames) {
    Args words = GetParam().in;
    std::vector<char*> argv;
    // argv points into the strings' own buffers, so whatever hide_secret_args writes through it
    // lands in words.
    for (std::string& word : words) argv.push_back(word.data());
    hide_secret_args(argv, GetParam().secrets);
    // In place, within each word's own bytes.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = argv[i];
    EXPECT_EQ(words, GetParam().out);
}

// The last argument names each generated test after the case's name field, for example
// Cases/SecretArgsHiding.OverwritesValuesAndKeepsNames/long_joined.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecretArgsHiding,
    testing::Values(
        HidingCase{"separate_value",
                   {"p", "--key-ascii", "Phrase7", "key", "verify"},
                   {"Phrase7"},
                   {"p", "--key-ascii", "xxxxxxx", "key", "verify"}},
        HidingCase{
            "long_joined", {"p", "--key=AB12", "info"}, {"AB12"}, {"p", "--key=xxxx", "info"}},
        HidingCase{"short_joined", {"p", "-kAB12"}, {"AB12"}, {"p", "-kxxxx"}},
        HidingCase{"cluster_joined",
                   {"p", "-vkAB12", "-vK=Ph7"},
                   {"AB12", "Ph7"},
                   {"p", "-vkxxxx", "-vK=xxx"}},
        HidingCase{"positional_pin",
                   {"p", "-w", "1", "pin", "set", "1234", "-x", "12345"},
                   {"1234"},
                   {"p", "-w", "1", "pin", "set", "xxxx", "-x", "12345"}},
        HidingCase{
            "seeds_among_other_values",
            {"p", "program", "-x", "1", "--seed", "ABCD", "--title", "ABCDE", "--uri=o?s=Q"},
            {"ABCD", "o?s=Q"},
            {"p", "program", "-x", "1", "--seed", "xxxx", "--title", "ABCDE", "--uri=xxxxx"}},
        HidingCase{"old_option_forms",
                   {"p", "-ka", "info", "-pn", "1234"},
                   {"info", "1234"},
                   {"p", "-ka", "xxxx", "-pn", "xxxx"}},
        HidingCase{"secret_equal_to_a_command_name",
                   {"p", "--key-ascii", "key", "key", "verify"},
                   {"key"},
                   {"p", "--key-ascii", "xxx", "key", "verify"}},
        HidingCase{"value_starting_with_a_dash",
                   {"p", "-K", "-kAB", "key", "verify"},
                   {"-kAB"},
                   {"p", "-K", "xxxx", "key", "verify"}}),
    [](const testing::TestParamInfo<HidingCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pavon7::cli
