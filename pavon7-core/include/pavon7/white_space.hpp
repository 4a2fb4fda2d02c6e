#pragma once

#include <string_view>

namespace pavon7 {

// The Unicode White_Space characters, the only ones the library trims or skips.
bool is_white_space(char32_t c);

// Trims Unicode white space from both ends of a UTF-8 text. Invalid UTF-8 is never white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace pavon7
