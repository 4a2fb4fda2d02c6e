#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "pavon7/bytes.hpp"
#include "pavon7/image.hpp"

namespace pavon7 {

// An owned 8-bit grey picture, one byte per pixel, rows packed.
struct GreyImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes pixels;
};

// ITU-R BT.709 luma (0.2126 R + 0.7152 G + 0.0722 B), deeper samples scaled to 8 bits; alpha
// is ignored. Empty when the view holds fewer bytes than its size says.
std::optional<GreyImage> to_grey8(const ImageView& image);

// Pixels `first` to `first + count` of the picture, as to_grey8 converts them, into `out`.
void convert_pixels(const ImageView& image, std::size_t first, std::size_t count,
                    std::uint8_t* out);

// Height of the copy `target_width` pixels wide: target ÷ width × height in single
// precision, truncated (3000 × 2000 at 1600 gives 1066 rows).
std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target_width);

// Separable triangle-filter resize, vertical pass first. `pixels` holds at least
// width × height bytes.
GreyImage resize_grey_triangle(std::uint32_t width, std::uint32_t height, ByteView pixels,
                               std::uint32_t new_width, std::uint32_t new_height);

// The same copy of a picture of any layout as to_grey8 then resize_grey_triangle give, made
// from a few converted rows at a time: no grey copy of the whole picture is held.
GreyImage resize_to_grey_triangle(const ImageView& image, std::uint32_t new_width,
                                  std::uint32_t new_height);

// The same copy again, of a picture handed out one row at a time from the top (rows of
// `layout` and `sample`, packed): `next_row` writes the next row into the buffer it is given,
// or returns false, after which it is not called again and the copy is not to be used. Every
// row is asked for, so a fault anywhere in the picture is met. Only a few rows are held.
GreyImage resize_rows_to_grey_triangle(std::uint32_t width, std::uint32_t height,
                                       PixelLayout layout, SampleType sample,
                                       const std::function<bool(std::uint8_t*)>& next_row,
                                       std::uint32_t new_width, std::uint32_t new_height);

// Half the width and height (rounded down), each pixel the mean of a 2 × 2 block: grain and
// speckle average out, modules of two pixels or more stay sharp.
GreyImage half_size_grey(std::uint32_t width, std::uint32_t height, ByteView pixels);

}  // namespace pavon7
