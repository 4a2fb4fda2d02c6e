#pragma once

#include <cstddef>
#include <cstdint>

#include "pavon7/bytes.hpp"

// Little-endian fields: bitmap headers, and the records a picture search process answers.
namespace pavon7::detail {

inline std::uint32_t load_le32(ByteView bytes, std::size_t at) {
    return std::uint32_t{bytes[at + 3]} << 24 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 1]} << 8 | bytes[at];
}

inline std::uint32_t load_le16(ByteView bytes, std::size_t at) {
    return std::uint32_t{bytes[at + 1]} << 8 | bytes[at];
}

inline void append_le32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace pavon7::detail
