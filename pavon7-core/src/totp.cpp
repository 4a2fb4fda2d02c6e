#include "pavon7/totp.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "fatal.hpp"

namespace pavon7 {

std::string totp_code(ByteView seed, bool sha256, bool step60, std::uint8_t digits,
                      std::uint64_t time) {
    const std::uint64_t counter = time / (step60 ? 60 : 30);
    std::array<std::uint8_t, 8> message{};
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    }

    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_length = 0;
    static constexpr std::uint8_t kNoKey = 0;
    // Seeds are at most 63 bytes; a key too big for HMAC's int length is a caller bug.
    if (seed.size() > 0x7FFFFFFF) fatal_programming_error("HMAC key too long");
    if (HMAC(sha256 ? EVP_sha256() : EVP_sha1(), seed.empty() ? &kNoKey : seed.data(),
             static_cast<int>(seed.size()), message.data(), message.size(), mac.data(),
             &mac_length) == nullptr ||
        mac_length < 20) {
        // Only a broken OpenSSL installation gets here.
        fatal_programming_error("HMAC is not available from OpenSSL");
    }

    const std::size_t offset = mac[mac_length - 1] & 0x0Fu;
    const std::uint64_t truncated = (static_cast<std::uint64_t>(mac[offset] & 0x7Fu) << 24) |
                                    (static_cast<std::uint64_t>(mac[offset + 1]) << 16) |
                                    (static_cast<std::uint64_t>(mac[offset + 2]) << 8) |
                                    mac[offset + 3];
    OPENSSL_cleanse(mac.data(), mac.size());

    if (digits == 0) return {};
    // The truncated number has 31 bits, below 10^10: more digits only add leading zeros.
    std::uint64_t modulus = 1;
    for (unsigned i = 0; i < digits && i < 10; ++i) modulus *= 10;
    return fmt::format("{:0{}}", truncated % modulus, digits);
}

}  // namespace pavon7
