/*
 * Turns text into a readable single-line form for messages. Invalid bytes, control characters, C1
 * controls and bidirectional format controls become escapes, and a backslash is doubled so that an
 * escape can never be confused with the text.
 */
#include "pavon7/visible_text.hpp"

#include <fmt/format.h>

#include "utf8_reader.hpp"

namespace pavon7 {
namespace {

bool is_format_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string visible_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    detail::for_each_utf8_char(text, [&](const detail::Utf8Char& c, std::string_view bytes) {
        if (!c.valid) {
            for (const char b : bytes)
                out += fmt::format("\\x{:02x}", static_cast<unsigned char>(b));
        } else if (c.code == '\\') {
            out += "\\\\";
        } else if ((c.code < 0x20 && c.code != '\t') || c.code == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(c.code));
        } else if ((c.code >= 0x80 && c.code <= 0x9F) || is_format_control(c.code)) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c.code));
        } else {
            out += bytes;
        }
    });
    return out;
}

}  // namespace pavon7
