#pragma once

#include <array>
#include <cstdint>

#include "pavon7/bytes.hpp"
#include "pavon7/transport.hpp"

// Secure messaging with the token: SM4 (encryption direction only) and SHA-1, both from OpenSSL.

// OpenSSL's EVP API never hands out an expanded key schedule, so a session keeps this opaque
// keyed SM4-ECB context where the 32 round keys would otherwise be held.
struct evp_cipher_ctx_st;

namespace pavon7 {

inline constexpr std::size_t SM4_BLOCK_SIZE = 16;
inline constexpr std::size_t SM4_KEY_SIZE = 16;
inline constexpr std::size_t MAC_SIZE = 4;

class SessionKey {
  public:
    // The authentication key: the first 16 bytes of SHA-1 of the customer key bytes. Neither
    // the digest nor the 16-byte key outlives this call.
    static SessionKey from_customer_key(ByteView customer_key);
    // An SM4 key given directly (exactly 16 bytes).
    static SessionKey from_raw_key(ByteView key);

    SessionKey(SessionKey&& other) noexcept;
    SessionKey& operator=(SessionKey&& other) noexcept;
    SessionKey(const SessionKey&) = delete;
    SessionKey& operator=(const SessionKey&) = delete;
    ~SessionKey();  // frees the context, which wipes its key schedule

    // Encrypts whole blocks in place; `size` must be a multiple of 16.
    void encrypt_blocks(std::uint8_t* data, std::size_t size) const;

  private:
    explicit SessionKey(evp_cipher_ctx_st* ctx) : ctx_(ctx) {}
    evp_cipher_ctx_st* ctx_;
};

// The first 16 bytes of SHA-1 of `bytes`: the key form of a customer key. Wipe the result.
Bytes customer_key_digest(ByteView bytes);

// 80 then 00 up to the next multiple of 16; nothing when already aligned (empty included).
Bytes pad_block(ByteView data);

// True for a whole number of blocks that ends as padding would (80 and up to 14 00 bytes). Such
// a value goes out unpadded, and the token, which cannot tell, strips that ending as padding.
bool ends_like_padding(ByteView data);

// A seed padded for SET SEED. One that ends like padding gets one 00 before the padding, so the
// token keeps it whole with that byte added; HMAC pads its key with zeros up to its 64-byte
// block, so a seed of at most 63 bytes gives the same codes with it. Wipe the result.
Bytes pad_seed(ByteView seed);

// Each 16-byte block encrypted on its own.
Bytes sm4_ecb_encrypt(const SessionKey& key, ByteView data);

// The last state of SM4-CBC from a zero IV over `padded` (a whole number of blocks).
std::array<std::uint8_t, SM4_BLOCK_SIZE> sm4_cbc_mac(const SessionKey& key, ByteView padded);

// 84 INS P1 P2 with data = payload + 4-byte SM4 CBC-MAC over (80 INS P1 P2 len payload), padded.
ApduCommand wrap_secure_command(const SessionKey& key, std::uint8_t ins, std::uint8_t p1,
                                std::uint8_t p2, Bytes payload);

}  // namespace pavon7
