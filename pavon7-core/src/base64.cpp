#include "pavon7/base64.hpp"

// Hand-written: the Debian libraries (OpenSSL's EVP decoder included) accept white space,
// ignore non-zero leftover bits or require padding; export links need exactly these rules.
namespace pavon7 {
namespace {

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<Bytes> decode_base64_strict(std::string_view text) {
    std::size_t symbols = text.find('=');
    if (symbols == std::string_view::npos) symbols = text.size();
    const std::size_t padding = text.size() - symbols;
    const std::size_t tail = symbols % 4;
    // One symbol carries only 6 bits: not even a byte.
    if (tail == 1) return std::nullopt;
    if (padding > 0) {
        // Padding only completes the last group, after its second or third symbol.
        if (tail == 0 || tail + padding > 4) return std::nullopt;
        if (text.find_first_not_of('=', symbols) != std::string_view::npos) return std::nullopt;
    }

    Bytes out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const int value = symbol_value(text[i]);
        if (value < 0) {
            wipe(out);
            return std::nullopt;
        }
        buffer = ((buffer << 6) | static_cast<std::uint32_t>(value)) & 0xFFFu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    // The bits that do not reach a whole byte must be zero, so each text has one decoding.
    if ((buffer & ((1u << bits) - 1u)) != 0) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

}  // namespace pavon7
