#pragma once

#include <string>
#include <string_view>

// ASCII-only character helpers: the texts here (reader names, URI keys, hex) may hold any bytes,
// and only A to Z may change case.
namespace pavon7::detail {

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// 0 to 15 for a hex digit of either case, -1 for anything else.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace pavon7::detail
