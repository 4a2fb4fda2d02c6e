#pragma once

#include <cstddef>
#include <string_view>

namespace pavon7::detail {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One character of a UTF-8 text. An invalid sequence is one character U+FFFD spanning its
// maximal subpart, as utf8_lossy counts it, so both agree on what "a character" is.
struct Utf8Char {
    char32_t code;
    std::size_t length;  // bytes taken from the text, at least 1
    bool valid;
};

Utf8Char read_utf8_char(std::string_view text, std::size_t pos);

// Calls f(Utf8Char, std::string_view bytes) for every character of the text.
template <typename F>
void for_each_utf8_char(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char c = read_utf8_char(text, pos);
        f(c, text.substr(pos, c.length));
        pos += c.length;
    }
}

// Whether every character of the text is valid UTF-8.
inline bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = read_utf8_char(text, pos);
        if (!c.valid) return false;
        pos += c.length;
    }
    return true;
}

// The character as it may appear in a message: its own bytes, or U+FFFD when invalid.
std::string_view printable_bytes(const Utf8Char& c, std::string_view bytes);

}  // namespace pavon7::detail
