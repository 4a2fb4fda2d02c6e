#include "pavon7/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <utility>

#include "fatal.hpp"

namespace pavon7 {
namespace {

// Losing SM4 or SHA-1 from the crypto library, or running out of memory inside it, leaves no
// way to speak to the token at all.
[[noreturn]] void crypto_unavailable(std::string_view what) {
    fatal_programming_error(what);
}

}  // namespace

SessionKey SessionKey::from_raw_key(ByteView key) {
    if (key.size() != SM4_KEY_SIZE) fatal_programming_error("SM4 key must be 16 bytes");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
    if (cipher == nullptr) crypto_unavailable("SM4-ECB is not available from OpenSSL");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const bool ok = ctx != nullptr &&
                    EVP_EncryptInit_ex2(ctx, cipher, key.data(), nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    EVP_CIPHER_free(cipher);
    if (!ok) {
        EVP_CIPHER_CTX_free(ctx);
        crypto_unavailable("SM4-ECB key setup failed");
    }
    return SessionKey(ctx);
}

SessionKey SessionKey::from_customer_key(ByteView customer_key) {
    Bytes key = customer_key_digest(customer_key);
    SessionKey session_key = from_raw_key(key);
    wipe(key);
    return session_key;
}

SessionKey::SessionKey(SessionKey&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

SessionKey& SessionKey::operator=(SessionKey&& other) noexcept {
    if (this != &other) {
        EVP_CIPHER_CTX_free(ctx_);
        ctx_ = std::exchange(other.ctx_, nullptr);
    }
    return *this;
}

SessionKey::~SessionKey() {
    EVP_CIPHER_CTX_free(ctx_);
}

void SessionKey::encrypt_blocks(std::uint8_t* data, std::size_t size) const {
    if (ctx_ == nullptr) fatal_programming_error("use of a moved-from session key");
    // ECB without padding keeps no state between calls, so one context serves every call.
    std::size_t done = 0;
    while (done < size) {
        // EVP lengths are int: feed large inputs in slices.
        const std::size_t slice = std::min<std::size_t>(size - done, 1u << 20);
        int written = 0;
        if (EVP_EncryptUpdate(ctx_, data + done, &written, data + done, static_cast<int>(slice)) !=
                1 ||
            static_cast<std::size_t>(written) != slice) {
            crypto_unavailable("SM4-ECB encryption failed");
        }
        done += slice;
    }
}

Bytes customer_key_digest(ByteView bytes) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
        length < SM4_KEY_SIZE) {
        crypto_unavailable("SHA-1 is not available from OpenSSL");
    }
    Bytes key(digest.begin(), digest.begin() + SM4_KEY_SIZE);
    OPENSSL_cleanse(digest.data(), digest.size());
    return key;
}

Bytes pad_block(ByteView data) {
    const std::size_t remainder = data.size() % SM4_BLOCK_SIZE;
    const std::size_t padded_size = data.size() + (remainder == 0 ? 0 : SM4_BLOCK_SIZE - remainder);
    // Sized once: the input may be a PIN or a seed, and a reallocation would leave a copy behind.
    Bytes padded;
    padded.reserve(padded_size);
    padded.assign(data.begin(), data.end());
    if (remainder != 0) {
        padded.push_back(0x80);
        padded.resize(padded_size, 0x00);
    }
    return padded;
}

bool ends_like_padding(ByteView data) {
    if (data.empty() || data.size() % SM4_BLOCK_SIZE != 0) return false;
    std::size_t end = data.size();
    while (end > 0 && data.size() - end < SM4_BLOCK_SIZE - 2 && data[end - 1] == 0x00) --end;
    return end > 0 && data[end - 1] == 0x80;
}

Bytes pad_seed(ByteView seed) {
    if (!ends_like_padding(seed)) return pad_block(seed);
    // Whole blocks here, so the zero byte and the padding fill exactly one more block. Sized
    // once, as in pad_block, so no copy of the seed is left behind.
    Bytes padded;
    padded.reserve(seed.size() + SM4_BLOCK_SIZE);
    padded.assign(seed.begin(), seed.end());
    padded.push_back(0x00);
    padded.push_back(0x80);
    padded.resize(seed.size() + SM4_BLOCK_SIZE, 0x00);
    return padded;
}

Bytes sm4_ecb_encrypt(const SessionKey& key, ByteView data) {
    if (data.size() % SM4_BLOCK_SIZE != 0)
        fatal_programming_error("ECB input must be block aligned");
    Bytes out(data.begin(), data.end());
    key.encrypt_blocks(out.data(), out.size());
    return out;
}

std::array<std::uint8_t, SM4_BLOCK_SIZE> sm4_cbc_mac(const SessionKey& key, ByteView padded) {
    if (padded.size() % SM4_BLOCK_SIZE != 0)
        fatal_programming_error("CBC input must be block aligned");
    // Chained by hand over the ECB context: one keyed context serves the whole session.
    std::array<std::uint8_t, SM4_BLOCK_SIZE> state{};
    for (std::size_t offset = 0; offset < padded.size(); offset += SM4_BLOCK_SIZE) {
        for (std::size_t i = 0; i < SM4_BLOCK_SIZE; ++i) state[i] ^= padded[offset + i];
        key.encrypt_blocks(state.data(), state.size());
    }
    return state;
}

ApduCommand wrap_secure_command(const SessionKey& key, std::uint8_t ins, std::uint8_t p1,
                                std::uint8_t p2, Bytes payload) {
    Bytes mac_input;
    mac_input.reserve(5 + payload.size());
    mac_input.assign({0x80, ins, p1, p2, static_cast<std::uint8_t>(payload.size())});
    mac_input.insert(mac_input.end(), payload.begin(), payload.end());
    Bytes padded = pad_block(mac_input);
    auto state = sm4_cbc_mac(key, padded);

    ApduCommand command;
    command.header = {0x84, ins, p1, p2};
    command.data = std::move(payload);
    command.data.insert(command.data.end(), state.begin(), state.begin() + MAC_SIZE);
    wipe(mac_input);
    wipe(padded);
    OPENSSL_cleanse(state.data(), state.size());
    return command;
}

}  // namespace pavon7
