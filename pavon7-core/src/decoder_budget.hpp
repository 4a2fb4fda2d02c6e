#pragma once

#include <cstdint>

namespace pavon7 {

// Beside the decoded picture a decoder holds buffers of its own: rows, tables, and for some
// formats a whole second copy of the picture. Up to this much is allowed on top of the
// picture budget; a file that would make its decoder hold more is refused as over budget.
inline constexpr std::uint64_t DECODER_WORKSPACE = 32ull << 20;

// count × size ≤ limit, without overflowing.
constexpr bool fits_in(std::uint64_t count, std::uint64_t size, std::uint64_t limit) {
    return size == 0 || count <= limit / size;
}

}  // namespace pavon7
