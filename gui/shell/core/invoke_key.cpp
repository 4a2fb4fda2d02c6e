/*
 * Makes and checks the per-run key. Random bytes are encoded and then wiped, and a given key is
 * compared with the run's key without stopping early at the first byte that differs.
 */
#include "invoke_key.hpp"

#include <openssl/crypto.h>

#include <array>

#include "z85.hpp"

namespace pavon7_shell {

std::string make_invoke_key(const std::function<void(std::span<std::uint8_t>)>& fill_random) {
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes);
    std::string key = *z85_encode(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return key;
}

bool invoke_key_matches(std::string_view expected, std::optional<std::string_view> given) {
    if (!given || expected.empty() || given->size() != expected.size()) return false;
    return CRYPTO_memcmp(expected.data(), given->data(), expected.size()) == 0;
}

}  // namespace pavon7_shell
