/*
 * Turns a command line in the older script's form into a call of the legacy subcommand. Each
 * argument that is valid UTF-8 and matches an old option spelling is first replaced by its current
 * form. Then "legacy" is inserted after the program path unless the line already holds a
 * subcommand word, its first argument is not an option, it asks for help or the version, or it
 * holds global options alone, which are recognised against the root command's option specs.
 */
#include "legacy_rewrite.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "command_specs.hpp"
#include "utf8.hpp"

namespace pavon7::cli {
namespace {

// Whole-word matches only: "-ska" is its own entry and is never read as "-sk" followed by "a".
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> LEGACY_REWRITES{{
    {"-rp", "--removepin"},
    {"-ka", "--key-ascii"},
    {"-sk", "--setkey"},
    {"-pn", "--pin"},
    {"-ska", "--setkeyascii"},
    {"--keyascii", "--key-ascii"},
}};

// Any of these words anywhere after the program path means the line already uses subcommands, even
// when the word is only an option's value, and nothing is inserted.
constexpr std::array<std::string_view, 12> SUBCOMMAND_WORDS{
    "readers", "info",  "sync-time", "display-timeout", "program", "set", "pin",
    "key",     "reset", "totp",      "legacy",          "help"};

constexpr std::array<std::string_view, 4> NO_LEGACY_FIRST{"--help", "-h", "--version", "-V"};

bool is_subcommand_word(const std::string& arg) {
    return is_valid_utf8(arg) && std::find(SUBCOMMAND_WORDS.begin(), SUBCOMMAND_WORDS.end(), arg) !=
                                     SUBCOMMAND_WORDS.end();
}

const OptionSpec* global_option(std::string_view name) {
    for (const OptionSpec& option : root_command_spec().options) {
        if (option.long_name == name || (!option.short_name.empty() && option.short_name == name))
            return &option;
    }
    return nullptr;
}

// Number of words the global option at `words[i]` takes with its value, or 0 when the word
// is not one: `--json`, `--wait 3`, `--wait=3`, `-w 3`, `-w3`, `-w=3`, `-vw 3`.
std::size_t global_option_words(const std::vector<std::string>& words, std::size_t i) {
    const std::string_view word = words[i];
    if (word.starts_with("--")) {
        const std::size_t equals = word.find('=');
        const OptionSpec* option = global_option(word.substr(0, equals));
        if (option == nullptr) return 0;
        const bool takes_value = option->kind != ValueKind::Flag;
        // "--wait=3" takes one word; a flag written with "=", such as "--json=x", gives 0 and so
        // is not taken as a global option.
        if (equals != std::string_view::npos) return takes_value ? 1 : 0;
        return takes_value ? 2 : 1;
    }
    // In a cluster each letter must name a global option; the first one that takes a value ends
    // the cluster, with the value in the rest of the word (1) or in the next word (2): "-vw3"
    // gives 1 and "-vw 3" gives 2.
    if (word.size() < 2 || word[0] != '-') return 0;
    for (std::size_t letter = 1; letter < word.size(); ++letter) {
        const OptionSpec* option = global_option(std::string{'-', word[letter]});
        if (option == nullptr) return 0;
        if (option->kind != ValueKind::Flag) return letter + 1 < word.size() ? 1 : 2;
    }
    return 1;
}

// A command line of global options alone names no action: it must not become a legacy run,
// which would log in to the token (and spend one of its few key attempts on a wrong key).
bool only_global_options(const std::vector<std::string>& args) {
    // Starts after the program path. When a value word is missing at the end, i moves past the end
    // and the line still counts as global options alone.
    for (std::size_t i = 1; i < args.size();) {
        const std::size_t taken = global_option_words(args, i);
        if (taken == 0) return false;
        i += taken;
    }
    return true;
}

}  // namespace

std::string_view current_option_form(std::string_view word) {
    for (const auto& [old_form, new_form] : LEGACY_REWRITES) {
        if (word == old_form) return new_form;
    }
    return word;
}

std::vector<std::string> rewrite_legacy_args(std::vector<std::string> args) {
    for (std::string& arg : args) {
        // Words that are not valid UTF-8 are left as they are.
        if (!is_valid_utf8(arg)) continue;
        if (const std::string_view form = current_option_form(arg); form != arg) arg = form;
    }
    if (args.size() < 2) return args;
    if (std::any_of(args.begin() + 1, args.end(), is_subcommand_word)) return args;
    const std::string& second = args[1];
    if (!is_valid_utf8(second) || !second.starts_with("-")) return args;
    if (std::find(NO_LEGACY_FIRST.begin(), NO_LEGACY_FIRST.end(), second) !=
        NO_LEGACY_FIRST.end()) {
        return args;
    }
    if (only_global_options(args)) return args;
    // The rest of the arguments keep their order after "legacy".
    args.insert(args.begin() + 1, "legacy");
    return args;
}

}  // namespace pavon7::cli
