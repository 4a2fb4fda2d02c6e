/*
 * Turns key and seed inputs into raw bytes. A customer key comes from text or hex, or is the
 * factory key. A seed comes from base32, from hex or from the secret of an otpauth URI.
 */
#include "pavon7/base32.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/otpauth_uri.hpp"
#include "pavon7/profile.hpp"
#include "pavon7_gui/requests.hpp"

namespace pavon7_gui {

pavon7::Result<pavon7::Bytes> resolve_key_input(const KeyInput& input) {
    if (input.mode == KeyInput::Mode::Ascii) return pavon7::customer_key_from_text(input.value);
    if (input.mode == KeyInput::Mode::Hex) return pavon7::customer_key_from_hex(input.value);
    // Any other mode, which is Default here, ignores the input's text and returns a copy of the
    // factory key.
    const auto key = pavon7::FACTORY_CUSTOMER_KEY;
    return pavon7::Bytes(key.begin(), key.end());
}

pavon7::Result<pavon7::Bytes> resolve_seed_input(const SeedInput& input) {
    if (input.format == SeedInput::Format::Base32) return pavon7::decode_base32(input.value);
    if (input.format == SeedInput::Format::Hex) return pavon7::seed_from_hex(input.value);
    // The URI's issuer, account name and settings are not needed here.
    auto account = pavon7::parse_otpauth_uri(input.value);
    if (!account) return std::unexpected(std::move(account.error()));
    return std::move(account->secret);
}

}  // namespace pavon7_gui
