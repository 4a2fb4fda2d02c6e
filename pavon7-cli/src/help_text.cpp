/*
 * Builds help and usage text for a path of command specs. The last command on the path supplies
 * the usage line, the subcommand list and its own options, and the root supplies the global
 * options shown under every command. Rows of left and right columns are gathered per section, and
 * write_section aligns them to the widest left column up to MAX_LEFT_COLUMN, moving the
 * description of longer ones to the next line. Styles are escape sequences added only when colour
 * is on, and help_of_help renders the fixed text of the help subcommand.
 */
#include "help_text.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "pavon7/visible_text.hpp"

namespace pavon7::cli {
namespace {

// Left columns longer than this do not widen the alignment of their section; their description
// goes on its own line instead.
constexpr std::size_t MAX_LEFT_COLUMN = 34;

// Joins texts into one string. `"literal" + std::string` inserts at the front of the right
// operand, where GCC 12 at -O3 sees a memcpy that may overlap (a false -Wrestrict); appending
// to a string that starts empty says the same without it.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (std::string_view part : parts) out += part;
    return out;
}

// Wraps the text in an SGR escape sequence and a reset; with colour off the text comes back
// unchanged, so plain output holds no escape bytes.
std::string styled(std::string_view code, std::string_view text, bool colour) {
    if (!colour) return std::string(text);
    return cat({"\x1b[", code, "m", text, "\x1b[0m"});
}

// Placeholder after an option name: nothing for a flag, square brackets around the angle brackets
// for an optional number because it may be left out, and angle brackets alone for every other
// kind.
std::string value_part(const OptionSpec& option) {
    switch (option.kind) {
        case ValueKind::Flag:
            return {};
        case ValueKind::OptionalNumber:
            return cat({" [<", option.value_name, ">]"});
        default:
            return cat({" <", option.value_name, ">"});
    }
}

// Options without a short name get four spaces, the width of "-w, ", so that long names line up: "
// --json" sits under "-w, --wait <SECS>".
std::string left_column(const OptionSpec& option) {
    if (option.positional()) return cat({"<", option.value_name, ">"});
    std::string left = option.short_name.empty() ? "    " : std::string(option.short_name) + ", ";
    return left + std::string(option.long_name) + value_part(option);
}

std::string joined(const std::vector<std::string_view>& items) {
    std::string out;
    for (std::string_view item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// Help text with bracketed notes appended, each joined by one space. The env notes are added only
// in the global section: the reader variable's current value is passed through visible_text, while
// the key note names only the variable.
std::string description(const OptionSpec& option, bool global, const HelpContext& context) {
    std::string text(option.help);
    auto append = [&text](const std::string& note) {
        if (!text.empty()) text += ' ';
        text += note;
    };
    if (!option.default_value.empty()) append(cat({"[default: ", option.default_value, "]"}));
    if (global && option.id == "reader") {
        append(
            cat({"[env: ", ENV_READER, "=", visible_text(context.env_reader.value_or("")), "]"}));
    }
    if (global && option.id == "key_hex") append(cat({"[env: ", ENV_KEY, "]"}));
    if (option.kind == ValueKind::Choice)
        append(cat({"[possible values: ", joined(option.choices), "]"}));
    return text;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

void write_section(std::string& out, std::string_view heading, const Rows& rows, bool colour) {
    if (rows.empty()) return;
    // Example: left columns of 10, 20 and 40 characters give width 20; the 40-character one is not
    // counted and takes the next-line layout.
    std::size_t width = 0;
    for (const auto& [left, right] : rows) {
        if (left.size() <= MAX_LEFT_COLUMN) width = std::max(width, left.size());
    }
    out += cat({"\n", style_heading(heading, colour), "\n"});
    for (const auto& [left, right] : rows) {
        out += cat({"  ", left});
        if (right.empty()) {
            out += "\n";
        } else if (left.size() > MAX_LEFT_COLUMN) {
            // The description starts in the same column as the aligned ones: 2 for the indent plus
            // width plus 2.
            out += cat({"\n  ", std::string(width + 2, ' '), right, "\n"});
        } else {
            // Every left column that reaches here was counted into width, so width - left.size()
            // cannot underflow; width 20 and a left of 10 give 12 spaces.
            out += std::string(width - left.size() + 2, ' ') + right + "\n";
        }
    }
}

}  // namespace

std::string style_heading(std::string_view text, bool colour) {
    return styled("1;4", text, colour);
}
std::string style_error(std::string_view text, bool colour) {
    return styled("1;31", text, colour);
}
std::string style_tip(std::string_view text, bool colour) {
    return styled("32", text, colour);
}

std::string command_words(const CommandPath& path) {
    std::string out;
    for (const CommandSpec* command : path) {
        if (!out.empty()) out += ' ';
        out += command->name;
    }
    return out;
}

std::string option_display(const OptionSpec& option) {
    if (option.positional()) return cat({"<", option.value_name, ">"});
    return std::string(option.long_name) + value_part(option);
}

// Order of the line: command words, [OPTIONS], required named options, each required-unless pair
// as one alternative, positionals, then <COMMAND> when there are subcommands.
std::string usage_line(const CommandPath& path) {
    const CommandSpec& command = *path.back();
    std::string out = command_words(path) + " [OPTIONS]";
    for (const OptionSpec& option : command.options) {
        if (option.required && !option.positional()) out += cat({" ", option_display(option)});
    }
    for (const auto& [needed, unless] : command.required_unless) {
        const OptionSpec* a = find_option(command, needed);
        const OptionSpec* b = find_option(command, unless);
        // A pair is shown only when both names resolve to options of this command; otherwise it is
        // left out of the line.
        if (a && b) out += cat({" <", option_display(*a), "|", option_display(*b), ">"});
    }
    for (const OptionSpec& option : command.options) {
        if (option.positional()) out += cat({" ", option_display(option)});
    }
    if (!command.subcommands.empty()) out += " <COMMAND>";
    return out;
}

std::string render_help(const CommandPath& path, const HelpContext& context) {
    const CommandSpec& command = *path.back();
    const CommandSpec& root = *path.front();
    const bool is_root = path.size() == 1;

    std::string out(command.about);
    out += cat({"\n\n", style_heading("Usage:", context.colour), " ", usage_line(path), "\n"});

    Rows commands;
    for (const CommandSpec& sub : command.subcommands) {
        std::string name(sub.name);
        if (!sub.alias.empty()) name += cat({", ", sub.alias});
        commands.emplace_back(name, std::string(sub.about));
    }
    if (command.accepts_help_subcommand) {
        commands.emplace_back("help", "Print this message or the help of the given subcommand(s)");
    }
    write_section(out, "Commands:", commands, context.colour);

    Rows positionals;
    Rows options;
    // At the root its own options are the global options, listed under their own heading below, so
    // they are not repeated as Options.
    if (!is_root) {
        for (const OptionSpec& option : command.options) {
            Rows& rows = option.positional() ? positionals : options;
            rows.emplace_back(left_column(option), description(option, false, context));
        }
    }
    // -h is listed for every command, -V only at the root.
    options.emplace_back("-h, --help", "Print help");
    if (is_root) options.emplace_back("-V, --version", "Print version");
    write_section(out, "Arguments:", positionals, context.colour);
    write_section(out, "Options:", options, context.colour);

    Rows globals;
    // Globals always come from the root, so the help of any subcommand lists them, with their env
    // notes.
    for (const OptionSpec& option : root.options) {
        globals.emplace_back(left_column(option), description(option, true, context));
    }
    write_section(out, "Global options:", globals, context.colour);

    if (is_root) out += cat({"\n", root_after_help(), "\n"});
    return out;
}

// Fixed text of the help subcommand; only the command words in its usage line depend on the path.
std::string help_of_help(const CommandPath& path, bool colour) {
    std::string out = "Print this message or the help of the given subcommand(s)\n\n";
    out += style_heading("Usage:", colour);
    out += " ";
    out += command_words(path);
    out += " help [COMMAND]...\n";
    write_section(out, "Arguments:", Rows{{"[COMMAND]...", "Print help for the subcommand(s)"}},
                  colour);
    return out;
}

}  // namespace pavon7::cli
