#pragma once

#include <cstdint>
#include <optional>

#include "little_endian.hpp"
#include "pavon7/bytes.hpp"

// Fields of a bitmap's headers, read where the checks before decoding and the band reader
// need them.
namespace pavon7::bmp {

using detail::load_le16;
using detail::load_le32;

struct Layout {
    std::uint32_t header_size = 0;
    std::uint64_t width = 0;
    std::uint64_t rows = 0;
    std::uint64_t bits = 0;  // a pixel
    bool top_down = false;
};

// The layout of a file that holds its whole info header; nothing for a header of unknown size.
inline std::optional<Layout> read_layout(ByteView file) {
    Layout layout;
    layout.header_size = load_le32(file, 14);
    if (layout.header_size == 12) {  // OS/2 layout: 16-bit sizes, always bottom-up
        layout.width = load_le16(file, 18);
        layout.rows = load_le16(file, 20);
        layout.bits = load_le16(file, 24);
    } else if (layout.header_size >= 40) {
        layout.width = load_le32(file, 18);
        // A negative height marks a top-down bitmap.
        const std::int64_t height = static_cast<std::int32_t>(load_le32(file, 22));
        layout.top_down = height < 0;
        layout.rows = static_cast<std::uint64_t>(layout.top_down ? -height : height);
        layout.bits = load_le16(file, 28);
    } else {
        return std::nullopt;
    }
    return layout;
}

}  // namespace pavon7::bmp
