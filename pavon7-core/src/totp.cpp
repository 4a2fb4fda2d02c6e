/*
 * Computes TOTP codes. The time is cut into 30- or 60-second steps, and the step number is HMAC'd
 * with the seed under SHA-1 or SHA-256. The digest is then reduced to a decimal code by dynamic
 * truncation. The HMAC is built here from OpenSSL's low-level digest calls, through two small
 * traits types that the hmac template takes as its Hash parameter. Intermediate key blocks, pads
 * and digests are wiped with OPENSSL_cleanse before they are dropped.
 */
#include "pavon7/totp.hpp"

// The digests' own block functions are deprecated in favour of the EVP layer, which fills
// its whole table of algorithm names on first use: about a millisecond, more than the rest of
// a console `totp` run. HMAC (RFC 2104) over them is a few lines.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace pavon7 {
namespace {

constexpr std::size_t HMAC_BLOCK = 64;  // the block size of SHA-1 and SHA-256

// Adapts SHA-1 to the init, update and final shape that hmac calls; Sha256 mirrors it for SHA-256.
struct Sha1 {
    using Context = SHA_CTX;
    static constexpr std::size_t size = SHA_DIGEST_LENGTH;
    static void init(Context& c) { SHA1_Init(&c); }
    static void update(Context& c, const std::uint8_t* data, std::size_t length) {
        SHA1_Update(&c, data, length);
    }
    static void final(Context& c, std::uint8_t* out) { SHA1_Final(out, &c); }
};

struct Sha256 {
    using Context = SHA256_CTX;
    static constexpr std::size_t size = SHA256_DIGEST_LENGTH;
    static void init(Context& c) { SHA256_Init(&c); }
    static void update(Context& c, const std::uint8_t* data, std::size_t length) {
        SHA256_Update(&c, data, length);
    }
    static void final(Context& c, std::uint8_t* out) { SHA256_Final(out, &c); }
};

template <typename Hash>
std::array<std::uint8_t, Hash::size> hmac(ByteView key, ByteView message) {
    typename Hash::Context context{};
    std::array<std::uint8_t, HMAC_BLOCK> block{};
    // A key longer than the 64-byte block is replaced by its digest. A shorter key is zero-padded
    // to 64 bytes.
    if (key.size() > HMAC_BLOCK) {
        Hash::init(context);
        Hash::update(context, key.data(), key.size());
        Hash::final(context, block.data());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<std::uint8_t, HMAC_BLOCK> pad{};
    std::array<std::uint8_t, Hash::size> inner{};
    std::array<std::uint8_t, Hash::size> mac{};

    // The inner pass hashes the key block XOR 0x36, followed by the message.
    for (std::size_t i = 0; i < HMAC_BLOCK; ++i) pad[i] = block[i] ^ 0x36u;
    Hash::init(context);
    Hash::update(context, pad.data(), pad.size());
    Hash::update(context, message.data(), message.size());
    Hash::final(context, inner.data());

    // The outer pass hashes the key block XOR 0x5C, followed by the inner digest, and gives the
    // MAC.
    for (std::size_t i = 0; i < HMAC_BLOCK; ++i) pad[i] = block[i] ^ 0x5Cu;
    Hash::init(context);
    Hash::update(context, pad.data(), pad.size());
    Hash::update(context, inner.data(), inner.size());
    Hash::final(context, mac.data());

    OPENSSL_cleanse(&context, sizeof context);
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(pad.data(), pad.size());
    OPENSSL_cleanse(inner.data(), inner.size());
    return mac;
}

}  // namespace

std::string totp_code(ByteView seed, bool sha256, bool step60, std::uint8_t digits,
                      std::uint64_t time) {
    // Example: time 59 with 30-second steps gives counter 1, and with 60-second steps gives
    // counter 0.
    const std::uint64_t counter = time / (step60 ? 60 : 30);
    std::array<std::uint8_t, 8> message{};
    // The counter is written big-endian, so counter 1 becomes 00 00 00 00 00 00 00 01.
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    }

    // The buffer is sized for the larger digest. A SHA-1 MAC fills only the first 20 bytes, and
    // mac_length says how many bytes count.
    std::array<std::uint8_t, Sha256::size> mac{};
    std::size_t mac_length = Sha1::size;
    if (sha256) {
        mac = hmac<Sha256>(seed, message);
        mac_length = Sha256::size;
    } else {
        auto sha1 = hmac<Sha1>(seed, message);
        std::copy(sha1.begin(), sha1.end(), mac.begin());
        OPENSSL_cleanse(sha1.data(), sha1.size());
    }

    // The low nibble of the last digest byte picks a 4-byte window; its last index is at most 15 +
    // 3 = 18, inside either digest. Clearing the top bit of the first byte leaves a 31-bit value.
    const std::size_t offset = mac[mac_length - 1] & 0x0Fu;
    const std::uint64_t truncated = (static_cast<std::uint64_t>(mac[offset] & 0x7Fu) << 24) |
                                    (static_cast<std::uint64_t>(mac[offset + 1]) << 16) |
                                    (static_cast<std::uint64_t>(mac[offset + 2]) << 8) |
                                    mac[offset + 3];
    OPENSSL_cleanse(mac.data(), mac.size());

    if (digits == 0) return {};
    // The truncated number has 31 bits, below 10^10: more digits only add leading zeros.
    std::uint64_t modulus = 1;
    // Example: 6 digits gives modulus 1000000 and a zero-padded width of 6. 12 digits caps the
    // modulus at 10^10 and pads the code to 12 characters.
    for (unsigned i = 0; i < digits && i < 10; ++i) modulus *= 10;
    return fmt::format("{:0{}}", truncated % modulus, digits);
}

}  // namespace pavon7
