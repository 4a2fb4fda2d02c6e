#include "pavon7/hex.hpp"

#include <fmt/format.h>

#include <string>

#include "ascii.hpp"
#include "pavon7/white_space.hpp"
#include "utf8_reader.hpp"

namespace pavon7 {
using detail::hex_digit_value;

Result<Bytes> parse_hex(std::string_view text, std::string_view label) {
    // The text may be a customer key: the cleaned copy is wiped on every path.
    std::string cleaned;
    cleaned.reserve(text.size());
    std::size_t chars = 0;
    detail::for_each_utf8_char(text, [&](const detail::Utf8Char& c, std::string_view bytes) {
        if (c.valid && (is_white_space(c.code) || c.code == '-' || c.code == ':')) return;
        cleaned.append(bytes);
        ++chars;
    });
    std::size_t start = 0;
    if (cleaned.size() >= 2 && cleaned[0] == '0' && (cleaned[1] == 'x' || cleaned[1] == 'X')) {
        start = 2;
        chars -= 2;
    }
    // The count is judged before the digits, so an odd text of non-digits reports the count.
    if (chars % 2 != 0) {
        wipe(cleaned);
        return std::unexpected(invalid_parameter(
            fmt::format("{}: hex string must have an even number of characters", label)));
    }
    // Every character left is one byte here, or the text is not hex at all.
    Bytes out;
    out.reserve(chars / 2);
    for (std::size_t i = start; i < cleaned.size(); i += 2) {
        const int hi = hex_digit_value(cleaned[i]);
        const int lo = i + 1 < cleaned.size() ? hex_digit_value(cleaned[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
            wipe(cleaned);
            wipe(out);
            return std::unexpected(
                invalid_parameter(fmt::format("{}: not a valid hex string", label)));
        }
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    wipe(cleaned);
    return out;
}

}  // namespace pavon7
