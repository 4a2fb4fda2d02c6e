#pragma once

// The declarative definition of the command line: every command, option and positional
// argument with its value rules and help text. The parser wrapper builds the argument
// parser from it and checks values against it; nothing here depends on the parser library.

#include <cstdint>
#include <string_view>
#include <vector>

namespace pavon7::cli {

enum class ValueKind {
    Flag,            // no value
    Text,            // must be valid UTF-8
    Path,            // any bytes, as the operating system gave them
    Number,          // plain decimal digits within [min, max]
    Choice,          // one of `choices`, exactly
    OptionalNumber,  // like Number, but the value may be left out (reads as 0)
};

struct OptionSpec {
    std::string_view id{};          // the record field it fills
    std::string_view long_name{};   // "--reader"; empty for a positional
    std::string_view short_name{};  // "-r" or empty
    std::string_view value_name{};  // "READER"
    ValueKind kind = ValueKind::Text;
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    std::vector<std::string_view> choices{};
    std::string_view help{};
    bool required = false;
    std::string_view default_value{};  // shown in help and used when absent

    bool positional() const { return long_name.empty(); }
};

// Two options of one command that may not be given together.
struct Conflict {
    std::string_view a{};
    std::string_view b{};
};

struct CommandSpec {
    std::string_view name{};
    std::string_view alias{};  // visible alias, or empty
    std::string_view about{};
    std::vector<OptionSpec> options{};
    std::vector<CommandSpec> subcommands{};
    bool requires_subcommand = false;
    bool accepts_help_subcommand = false;
    std::vector<std::vector<std::string_view>> exclusive_groups{};  // at most one member each
    std::vector<Conflict> conflicts{};
    std::vector<Conflict> needs{};  // a needs b
    // new_hex is required unless new_ascii is given
    std::vector<Conflict> required_unless{};
};

inline constexpr std::string_view PROGRAM_NAME = "pavon7";
inline constexpr std::string_view PROGRAM_VERSION = "2.0.0";
inline constexpr std::string_view ENV_READER = "PAVON7_READER";
inline constexpr std::string_view ENV_KEY = "PAVON7_KEY";

// The root command with its global options and all subcommands.
const CommandSpec& root_command_spec();

// Looks a command up by its name or alias among the subcommands of `parent`.
const CommandSpec* find_subcommand(const CommandSpec& parent, std::string_view word);

// Looks an option up by its id.
const OptionSpec* find_option(const CommandSpec& command, std::string_view id);

// True when `word` is exactly the name of an option (long or short, of any command, the
// parser's own included) or of a subcommand: the only words an error may show back, since any
// other word could be a key, PIN or seed typed in the wrong place.
bool is_known_name(std::string_view word);

// The option with this one-letter short name ("-K") on any command. A letter means the same
// kind of option (flag or value) on every command that has it.
const OptionSpec* find_short_option(std::string_view short_name);

// The option with this long name ("--key") on any command.
const OptionSpec* find_long_option(std::string_view long_name);

// The lines shown after the root help.
std::string_view root_after_help();

}  // namespace pavon7::cli
