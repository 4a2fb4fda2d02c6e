#pragma once

// Searching pictures for QR codes in this process: only the picture search process (and tests)
// do this; the programs call the functions of qr_search.hpp, which run it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"
#include "pavon7/image.hpp"
#include "pavon7/qr_search.hpp"

namespace pavon7 {

// Width up to which a picture is searched as it is; a wider one that shows nothing is
// searched again on a copy scaled to this width.
inline constexpr std::uint32_t QR_RETRY_WIDTH = 1600;

// Most pixels a picture may have to be searched as it is: the search's time and memory grow
// with the picture, and past this they would reach seconds and the picture budget again.
inline constexpr std::uint64_t QR_SEARCH_MAX_PIXELS = 32ull << 20;

// Texts of the QR codes in an 8-bit grey picture (pixel (x, y) at y × width + x), in the order
// the reader detects them; then, one text per symbol, those that searching again finds with
// the codes found painted out, and in each part that white gutters separate (sheets of codes).
// Codes that fail to decode and payloads that are not valid UTF-8 are left out. Zero sizes or
// fewer than width × height bytes give no text. Fails only with InvalidParameter
// QR_PICTURE_TOO_BUSY, where the picture shows more finder-like places than a search can go
// through within the search process's CPU limit.
// When the plain search finds nothing in a picture at most QR_RETRY_WIDTH wide (and four
// times that tall) and it shows three finder patterns of one code, harder ones follow (a
// global threshold with a quiet zone added, a half-size copy, inverted, then a second reader
// for bent or steeply slanted codes). A picture of more than QR_SEARCH_MAX_PIXELS pixels gives
// no text.
Result<std::vector<std::string>> decode_qr_grids(std::uint32_t width, std::uint32_t height,
                                                 ByteView pixels);

// The same for a picture of any layout: converted to grey, and when nothing is found in a
// picture wider than QR_RETRY_WIDTH, searched once more, harder searches included, on a copy
// scaled to that width. A picture whose search would not fit the image memory budget beside
// it (grey copy and the reader's own buffers counted), or that has more than
// QR_SEARCH_MAX_PIXELS pixels, is searched in its place on the largest copy whose search fits,
// and then as that copy would be. Fails as decode_qr_grids, when no search gave a text and one
// was refused as too busy.
Result<std::vector<std::string>> decode_qr_image(const ImageView& image);

// Told the width and height of a picture as soon as they are known, before it is searched.
using PictureSizeObserver = std::function<void(std::uint32_t width, std::uint32_t height)>;

// Bytes of an image file → texts (possibly none). Fails when the image can't be decoded:
// InvalidParameter "can't read the image: {reason}"; or as decode_qr_image.
Result<std::vector<std::string>> decode_qr_image_bytes(ByteView file,
                                                       const PictureSizeObserver& on_size = {});

// Reads the file at `path` (at most IMAGE_MEMORY_BUDGET bytes), then decode_qr_image_bytes.
// A file that can't be opened, read or held fails with InvalidParameter
// "can't open {path}: {system error text}", the path as given.
Result<std::vector<std::string>> decode_qr_image_file(std::string_view path);

}  // namespace pavon7
