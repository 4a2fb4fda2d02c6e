#include "legacy_rewrite.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "utf8.hpp"

namespace pavon7::cli {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> LEGACY_REWRITES{{
    {"-rp", "--removepin"},
    {"-ka", "--key-ascii"},
    {"-sk", "--setkey"},
    {"-pn", "--pin"},
    {"-ska", "--setkeyascii"},
    {"--keyascii", "--key-ascii"},
}};

constexpr std::array<std::string_view, 12> SUBCOMMAND_WORDS{
    "readers", "info",  "sync-time", "display-timeout", "program", "set", "pin",
    "key",     "reset", "totp",      "legacy",          "help"};

constexpr std::array<std::string_view, 4> NO_LEGACY_FIRST{"--help", "-h", "--version", "-V"};

bool is_subcommand_word(const std::string& arg) {
    return is_valid_utf8(arg) && std::find(SUBCOMMAND_WORDS.begin(), SUBCOMMAND_WORDS.end(), arg) !=
                                     SUBCOMMAND_WORDS.end();
}

}  // namespace

std::vector<std::string> rewrite_legacy_args(std::vector<std::string> args) {
    for (std::string& arg : args) {
        if (!is_valid_utf8(arg)) continue;
        for (const auto& [old_form, new_form] : LEGACY_REWRITES) {
            if (arg == old_form) {
                arg = new_form;
                break;
            }
        }
    }
    if (args.size() < 2) return args;
    if (std::any_of(args.begin() + 1, args.end(), is_subcommand_word)) return args;
    const std::string& second = args[1];
    if (!is_valid_utf8(second) || !second.starts_with("-")) return args;
    if (std::find(NO_LEGACY_FIRST.begin(), NO_LEGACY_FIRST.end(), second) !=
        NO_LEGACY_FIRST.end()) {
        return args;
    }
    args.insert(args.begin() + 1, "legacy");
    return args;
}

}  // namespace pavon7::cli
