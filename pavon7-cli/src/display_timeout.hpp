#pragma once

#include <array>
#include <cstdint>

namespace pavon7::cli {

// Seconds of each display-timeout code, the inverse of parse_display_timeout.
inline constexpr std::array<std::uint32_t, 4> DISPLAY_TIMEOUT_SECONDS{15, 30, 60, 120};

}  // namespace pavon7::cli
