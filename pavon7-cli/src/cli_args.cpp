/*
 * Walks every key, PIN and seed text in a parsed command line, so wiping and listing visit the
 * same fields. for_each_secret works for both const and mutable Cli.
 */
#include "cli_args.hpp"

#include <type_traits>
#include <variant>

#include "pavon7/bytes.hpp"

namespace pavon7::cli {
namespace {

// Calls `use` on every key, PIN and seed text the records hold.
template <typename CliRef, typename Use>
void for_each_secret(CliRef& cli, Use use) {
    // Optional texts that are not set are skipped.
    auto text = [&use](auto& value) {
        if (value) use(*value);
    };
    text(cli.global.key_hex);
    text(cli.global.key_ascii);
    std::visit(
        [&](auto& args) {
            using T = std::decay_t<decltype(args)>;
            // Both records hold a SeedArgs; its random count, QR path and pick are not visited.
            if constexpr (std::is_same_v<T, ProgramArgs> || std::is_same_v<T, TotpArgs>) {
                text(args.seed.seed);
                text(args.seed.seed_base32);
                text(args.seed.uri);
            } else if constexpr (std::is_same_v<T, PinArgs>) {
                // A PinSet's pin is a plain string and is always visited.
                if (auto* set = std::get_if<PinSet>(&args)) use(set->pin);
            } else if constexpr (std::is_same_v<T, KeyArgs>) {
                if (auto* set = std::get_if<KeySet>(&args)) {
                    text(set->new_hex);
                    text(set->new_ascii);
                }
            } else if constexpr (std::is_same_v<T, LegacyArgs>) {
                text(args.seed);
                text(args.seedbase32);
                text(args.setkey);
                text(args.setkeyascii);
                text(args.pin);
            }
        },
        cli.command);
}

}  // namespace

void wipe_secrets(Cli& cli) noexcept {
    // Wipes each text in place; the strings stay in their records.
    for_each_secret(cli, [](std::string& text) noexcept { pavon7::wipe(text); });
}

std::vector<std::string_view> secret_texts(const Cli& cli) {
    std::vector<std::string_view> texts;
    for_each_secret(cli, [&texts](const std::string& text) {
        // Empty texts are left out of the list.
        if (!text.empty()) texts.emplace_back(text);
    });
    return texts;
}

}  // namespace pavon7::cli
