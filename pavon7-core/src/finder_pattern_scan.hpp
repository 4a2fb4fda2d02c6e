#pragma once

#include <cstdint>

#include "pavon7/bytes.hpp"

namespace pavon7::detail {

// Whether three places of the picture look like the finder patterns of one QR code: dark,
// light, dark, light, dark in 1:1:3:1:1 along a row and down the column through its centre
// (or the same light on dark), of about one size, apart and not in a line. The slower
// searches run only where a code may be: a picture of a desk or a page of text has no such
// places, a code that the first search missed has them.
// Hand-written: the QR reader in use does not tell whether it saw finder patterns.
bool may_hold_qr_code(std::uint32_t width, std::uint32_t height, ByteView pixels);

// How many distinct finder-like places the picture holds, counting up to `limit`: on every row
// of the picture, of its half-size copies and of the QR reader's own copies a third of the
// size. A picture too wide to scan counts as `limit`.
std::size_t count_finder_like_places(std::uint32_t width, std::uint32_t height, ByteView pixels,
                                     std::size_t limit);

}  // namespace pavon7::detail
