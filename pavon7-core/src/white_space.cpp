/*
 * Decodes UTF-8 one character at a time and trims Unicode white space from both ends of a text.
 * read_utf8_char is the decoder that the header's loops share, and trim_white_space walks the text
 * with it.
 */
#include "pavon7/white_space.hpp"

#include "utf8_reader.hpp"

namespace pavon7 {
namespace detail {

// pos must be below text.size(); every caller calls it only inside its loop bound. The lead bytes
// C0, C1 and F5 upward, and stray continuation bytes, each count as one invalid byte.
Utf8Char read_utf8_char(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(pos);
    if (b < 0x80) return {b, 1, true};
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t code = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        code = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        code = b & 0x0Fu;
        // Narrowed ranges on the second byte reject overlong forms (E0, F0), UTF-16 surrogates
        // (ED) and values above U+10FFFF (F4).
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        code = b & 0x07u;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return {kReplacementChar, 1, false};
    }
    std::size_t j = pos + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        const unsigned char lower = k == 0 ? lo : 0x80;
        const unsigned char upper = k == 0 ? hi : 0xBF;
        // An invalid character spans only the bytes read before the failure. E0 80 stops at the 80
        // and gives length 1. F0 9F 98 at the end of the text gives length 3.
        if (j >= text.size() || byte(j) < lower || byte(j) > upper) {
            return {kReplacementChar, j - pos, false};
        }
        code = (code << 6) | (byte(j) & 0x3Fu);
    }
    return {code, need + 1, true};
}

std::string_view printable_bytes(const Utf8Char& c, std::string_view bytes) {
    return c.valid ? bytes : std::string_view("\xEF\xBF\xBD");
}

}  // namespace detail

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    detail::for_each_utf8_char(
        text, [&, pos = std::size_t{0}](const detail::Utf8Char& c, std::string_view) mutable {
            // Invalid bytes count as visible, so they are kept. An empty or all-blank text leaves
            // begin at its sentinel and gives an empty view.
            if (!c.valid || !is_white_space(c.code)) {
                if (begin == text.size()) begin = pos;
                end = pos + c.length;
            }
            pos += c.length;
        });
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace pavon7
