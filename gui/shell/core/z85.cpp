/*
 * Encodes bytes as Z85 text, four bytes to five digits, and refuses lengths not divisible by four.
 */
#include "z85.hpp"

#include <string_view>

namespace pavon7_shell {

// No Debian library carries Z85 alone; the encoder is a few lines.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view DIGITS =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    // An empty span passes this check and yields empty text.
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string text;
    text.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) |
                              (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        // Fills from the last digit back, so the most significant comes first; a value of 86 gives
        // digit indices 0,0,0,1,1.
        for (int d = 4; d >= 0; --d) {
            group[d] = DIGITS[value % 85];
            value /= 85;
        }
        text.append(group, 5);
    }
    return text;
}

}  // namespace pavon7_shell
