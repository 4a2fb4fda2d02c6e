/*
 * Converts between Base32 text and seed bytes. Decoding walks the text one UTF-8 character at a
 * time, skips white space, hyphens and equals signs, and accepts letters of either case. Each
 * symbol feeds five bits into a small bit buffer that gives out a byte whenever eight bits have
 * gathered. The first bad character stops decoding, and the partial seed is wiped. Encoding runs
 * the same buffer the other way, eight bits in and five out, and writes no padding.
 */
#include "pavon7/base32.hpp"

#include <fmt/format.h>

#include "pavon7/checks.hpp"
#include "pavon7/white_space.hpp"
#include "utf8_reader.hpp"

namespace pavon7 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// Shorter seeds are filled with zero bytes up to this; HMAC pads short keys with zeros anyway.
constexpr std::size_t kExtendedSeedLength = 20;

// Either case maps alike: 'a' and 'A' give 0, '2' gives 26 and '7' gives 31. Anything else,
// including '0', '1', '8' and '9', gives -1.
int symbol_value(char32_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
    if (c >= '2' && c <= '7') return static_cast<int>(c - '2') + 26;
    return -1;
}

}  // namespace

Result<Bytes> decode_base32(std::string_view text) {
    Bytes seed;
    seed.reserve(text.size() * 5 / 8 + kExtendedSeedLength);
    std::uint32_t buffer = 0;
    int bits = 0;
    std::string bad;
    detail::for_each_utf8_char(text, [&](const detail::Utf8Char& c, std::string_view bytes) {
        if (!bad.empty()) return;
        // Separators are dropped before the lookup, so "JBSW-Y3DP" and "JBSWY3DP==" decode alike.
        if (c.valid && (is_white_space(c.code) || c.code == '-' || c.code == '=')) return;
        const int value = c.valid ? symbol_value(c.code) : -1;
        if (value < 0) {
            bad = detail::printable_bytes(c, bytes);
            return;
        }
        // The mask keeps 13 bits: at most 7 pending bits plus 5 new ones. Two symbols make 10
        // bits, which give one byte from the top 8 and leave 2 bits pending.
        buffer = ((buffer << 5) | static_cast<std::uint32_t>(value)) & 0x1FFFu;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            seed.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    });
    // The leftover bits came from the secret text, so they are cleared. They are dropped without
    // being checked.
    buffer = 0;
    if (!bad.empty()) {
        wipe(seed);
        return std::unexpected(
            invalid_parameter(fmt::format("invalid Base32 character '{}'", bad)));
    }
    if (seed.empty()) return std::unexpected(invalid_parameter("Base32 seed is empty"));
    // A short seed grows with zero bytes up to 20. Sixteen symbols decode to 10 bytes, which then
    // get 10 zeros. The length check runs after this.
    if (seed.size() < kExtendedSeedLength) seed.resize(kExtendedSeedLength, 0);
    return check_seed_length(std::move(seed));
}

std::string encode_base32(ByteView bytes) {
    std::string out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        // Twelve bits are enough: at most 4 bits wait from the last byte, plus 8 new ones.
        buffer = ((buffer << 8) | b) & 0xFFFu;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(kAlphabet[(buffer >> bits) & 0x1Fu]);
        }
    }
    // Leftover bits move to the top of a final symbol, with zeros below them. The single byte 0xFF
    // gives '7' (11111), then 111 shifted to 11100, which is '4'.
    if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 0x1Fu]);
    return out;
}

}  // namespace pavon7
