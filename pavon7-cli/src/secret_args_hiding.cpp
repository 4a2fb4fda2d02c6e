#include "secret_args_hiding.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "command_specs.hpp"
#include "legacy_rewrite.hpp"

namespace pavon7::cli {
namespace {

bool takes_value(const OptionSpec* option) {
    return option != nullptr && option->kind != ValueKind::Flag;
}

// Where the value joined to an option word begins: after `--name=`, or after the first
// letter of a short cluster that takes a value (`-kVALUE`, `-vkVALUE`, `-K=VALUE`).
std::optional<std::size_t> joined_value_start(std::string_view word) {
    if (word.starts_with("--")) {
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos || !is_known_name(word.substr(0, equals))) {
            return std::nullopt;
        }
        return equals + 1;
    }
    if (word.size() < 3 || word[0] != '-') return std::nullopt;
    for (std::size_t letter = 1; letter < word.size(); ++letter) {
        const OptionSpec* option = find_short_option(std::string{'-', word[letter]});
        if (option == nullptr) return std::nullopt;
        if (!takes_value(option)) continue;
        std::size_t start = letter + 1;
        if (start < word.size() && word[start] == '=') ++start;
        if (start >= word.size()) return std::nullopt;
        return start;
    }
    return std::nullopt;
}

// True when the word is an option, or a cluster ending in one, whose value is the next word.
bool value_follows(std::string_view word) {
    word = current_option_form(word);
    if (word.starts_with("--")) return takes_value(find_long_option(word));
    if (word.size() < 2 || word[0] != '-') return false;
    for (std::size_t letter = 1; letter < word.size(); ++letter) {
        const OptionSpec* option = find_short_option(std::string{'-', word[letter]});
        if (option == nullptr) return false;
        if (takes_value(option)) return letter + 1 == word.size();
    }
    return false;
}

bool is_secret(std::string_view text, const std::vector<std::string_view>& secrets) {
    return !text.empty() && std::find(secrets.begin(), secrets.end(), text) != secrets.end();
}

void overwrite(char* text) {
    std::memset(text, 'x', std::strlen(text));
}

}  // namespace

void hide_secret_args(std::span<char*> args, const std::vector<std::string_view>& secrets) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        char* const word = args[i];
        if (word == nullptr) continue;
        const std::string_view text(word);
        if (const auto start = joined_value_start(text);
            start && is_secret(text.substr(*start), secrets)) {
            overwrite(word + *start);
            continue;
        }
        if (!is_secret(text, secrets)) continue;
        // A word that is also a command or option name is hidden only where it stands as a
        // value, so the names stay readable.
        if (!is_known_name(text) || value_follows(args[i - 1])) overwrite(word);
    }
}

}  // namespace pavon7::cli
