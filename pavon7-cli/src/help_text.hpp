#pragma once

// Help and usage texts, laid out from the command definition.

#include <optional>
#include <string>
#include <vector>

#include "command_specs.hpp"

namespace pavon7::cli {

// The commands from the root down to the one the text is about.
using CommandPath = std::vector<const CommandSpec*>;

struct HelpContext {
    std::optional<std::string> env_reader;  // shown with the help of --reader
    bool key_from_env = false;              // the value itself is never shown
    bool colour = false;
};

// "pavon7 pin set"
std::string command_words(const CommandPath& path);

// "pavon7 program [OPTIONS] --profile <PROFILE>"
std::string usage_line(const CommandPath& path);

// "--wait <SECS>", "<SECONDS>", "--verbose"
std::string option_display(const OptionSpec& option);

std::string render_help(const CommandPath& path, const HelpContext& context);

// The help of the help subcommand of the last command in `path`.
std::string help_of_help(const CommandPath& path, bool colour);

// Terminal styles, empty when colour is off.
std::string style_heading(std::string_view text, bool colour);
std::string style_error(std::string_view text, bool colour);
std::string style_tip(std::string_view text, bool colour);

}  // namespace pavon7::cli
