#include "cli_args.hpp"

#include <type_traits>

#include "pavon7/bytes.hpp"

namespace pavon7::cli {
namespace {

void wipe_text(std::optional<std::string>& text) noexcept {
    if (text) pavon7::wipe(*text);
}

void wipe_seed_args(SeedArgs& seed) noexcept {
    wipe_text(seed.seed);
    wipe_text(seed.seed_base32);
    wipe_text(seed.uri);
}

}  // namespace

void wipe_secrets(Cli& cli) noexcept {
    wipe_text(cli.global.key_hex);
    wipe_text(cli.global.key_ascii);
    std::visit(
        [](auto& args) noexcept {
            using T = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<T, ProgramArgs> || std::is_same_v<T, TotpArgs>) {
                wipe_seed_args(args.seed);
            } else if constexpr (std::is_same_v<T, PinArgs>) {
                if (auto* set = std::get_if<PinSet>(&args)) pavon7::wipe(set->pin);
            } else if constexpr (std::is_same_v<T, KeyArgs>) {
                if (auto* set = std::get_if<KeySet>(&args)) {
                    wipe_text(set->new_hex);
                    wipe_text(set->new_ascii);
                }
            } else if constexpr (std::is_same_v<T, LegacyArgs>) {
                wipe_text(args.seed);
                wipe_text(args.seedbase32);
                wipe_text(args.setkey);
                wipe_text(args.setkeyascii);
                wipe_text(args.pin);
            }
        },
        cli.command);
}

}  // namespace pavon7::cli
