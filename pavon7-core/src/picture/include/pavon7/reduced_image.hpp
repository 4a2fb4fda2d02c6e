#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"
#include "pavon7/grey_image.hpp"
#include "pavon7/image.hpp"

namespace pavon7 {

// Size of the reduced copy wanted of a picture of the size and layout the view gives (its
// data empty), or nothing where the whole picture is wanted.
using ReducedSize =
    std::function<std::optional<std::pair<std::uint32_t, std::uint32_t>>(const ImageView&)>;

// For a picture only wanted reduced: decodes it row by row straight into the copy
// resize_to_grey_triangle would make of decode_image's picture, without ever holding the
// whole picture. PNG, JPEG and BMP files are read this way; empty for other files, or where
// `reduced_size` wants the picture whole: decode_image it then. Refusals are decode_image's.
// GIF and WebP files are always decoded whole; `reduced_size` is still shown their header, so
// that every picture's size is known before any pixel is decoded.
// An interlaced PNG has no row complete before its last pass, so its copy is made from the
// pixels its early passes hold, every `interlaced_step`-th pixel of every such row.
Result<std::optional<GreyImage>> decode_image_reduced(ByteView file,
                                                      const ReducedSize& reduced_size);

// 2, 4 or 8: at most half the shrink from the picture to the copy, so the resize still
// averages neighbours.
std::uint32_t interlaced_step(std::uint32_t width, std::uint32_t height, std::uint32_t new_width,
                              std::uint32_t new_height);

}  // namespace pavon7
