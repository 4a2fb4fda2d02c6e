/*
 * Builds a double-quoted copy of a text for error messages, escaping quotes, backslashes and
 * control bytes. Bytes of 0x80 and above are copied as they are, so UTF-8 passes through.
 */
#include "quote.hpp"

#include <fmt/format.h>

namespace pavon7_gui {

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", byte);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace pavon7_gui
