#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"

namespace pavon7 {

// A decoded picture may need at most this much memory (width × height × bytes per pixel of
// its stored colour type); image files are read up to the same size.
inline constexpr std::uint64_t IMAGE_MEMORY_BUDGET = 512ull * 1024 * 1024;

// Reasons that follow "can't read the image: ".
inline constexpr std::string_view IMAGE_FORMAT_UNKNOWN = "The image format could not be determined";
inline constexpr std::string_view IMAGE_MEMORY_LIMIT = "Memory limit exceeded";

enum class PixelLayout : std::uint8_t {
    Grey,
    GreyAlpha,
    Rgb,
    Rgba,
    Bgra,  // 32-bit screen captures; the fourth byte is ignored like any alpha
};
enum class SampleType : std::uint8_t { U8, U16, F32 };  // U16 and F32 in native byte order

std::size_t channel_count(PixelLayout layout);
std::size_t sample_bytes(SampleType sample);

// A picture someone else owns: rows from the top, pixels from the left, no padding.
struct ImageView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelLayout layout = PixelLayout::Grey;
    SampleType sample = SampleType::U8;
    ByteView data;

    // width × height × bytes per pixel, in 64 bits (saturating).
    std::uint64_t byte_size() const;
};

// Whole file into memory, refusing files larger than `limit` bytes (EFBIG), never allocating
// more than that.
Result<Bytes> read_image_file(std::string_view path, std::uint64_t limit = IMAGE_MEMORY_BUDGET);

}  // namespace pavon7
