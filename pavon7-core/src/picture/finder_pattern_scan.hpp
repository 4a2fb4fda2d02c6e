#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pavon7/bytes.hpp"

namespace pavon7::detail {

// Whether three places of the picture look like the finder patterns of one QR code: dark,
// light, dark, light, dark in 1:1:3:1:1 along a row and down the column through its centre
// (or the same light on dark), of about one size, apart and not in a line. The slower
// searches run only where a code may be: a picture of a desk or a page of text has no such
// places, a code that the first search missed has them.
// Hand-written: the QR reader in use does not tell whether it saw finder patterns.
bool may_hold_qr_code(std::uint32_t width, std::uint32_t height, ByteView pixels);

// Distinct finder-like places of a picture, counted up to `limit` in two steps, each adding to
// what the one before met. A picture too wide to scan counts as `limit`.
class FinderCount {
  public:
    FinderCount(std::uint32_t width, std::uint32_t height, ByteView pixels, std::size_t limit);
    ~FinderCount();
    FinderCount(const FinderCount&) = delete;
    FinderCount& operator=(const FinderCount&) = delete;

    // Where the QR reader's thorough search looks: every third row of the picture, and every
    // row of the reader's own copies a third of the size.
    std::size_t reader_rows();
    // Where any of the searches may look: every row of the picture, of its half-size copies and
    // of the reader's copies.
    std::size_t every_row();

  private:
    std::size_t total() const;

    struct State;
    std::unique_ptr<State> state_;
};

enum class CountCoverage { ReaderRows, EveryRow };

// The count of a FinderCount up to `coverage`, in one call.
std::size_t count_finder_like_places(std::uint32_t width, std::uint32_t height, ByteView pixels,
                                     std::size_t limit, CountCoverage coverage);

}  // namespace pavon7::detail
