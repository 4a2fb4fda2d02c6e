#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "pavon7/bytes.hpp"

// PNG through libpng, in its own translation unit (its errors unwind with longjmp).
namespace pavon7::png {

struct Picture {
    std::uint8_t* pixels = nullptr;  // malloc'ed, rows packed; release with std::free
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;          // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    bool sixteen_bit = false;  // samples in host byte order
};

enum class Outcome { Decoded, OverBudget, Failed };

// Where each of the seven passes of an interlaced picture puts its pixels: first column and
// row, and the steps between them.
struct Pass {
    std::uint32_t x, y, x_step, y_step;
};
inline constexpr std::array<Pass, 7> ADAM7 = {{
    {0, 0, 8, 8},
    {4, 0, 8, 8},
    {0, 4, 4, 8},
    {2, 0, 4, 4},
    {0, 2, 2, 4},
    {1, 0, 2, 2},
    {0, 1, 1, 2},
}};

// Reads the header, holds width × height × bytes per pixel (palette as RGB, a transparency
// chunk as alpha) against `budget`, and the decoder's own row buffers against the workspace
// allowed beside it, before any pixel is decoded; then decodes. On Failed, `error` holds the
// decoder's description.
Outcome decode(ByteView file, std::uint64_t budget, Picture& picture, std::string& error);

// The same decoding one row at a time, for callers that never hold the whole picture. Rows
// come as decode lays them out (same channels, 16-bit samples in host byte order).
class RowReader {
  public:
    RowReader();
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // Reads the header and holds the picture against `budget` as decode does.
    Outcome open(ByteView file, std::uint64_t budget, std::string& error);
    std::uint32_t width() const;
    std::uint32_t height() const;
    int channels() const;
    bool sixteen_bit() const;
    // Interlaced pictures come as their seven passes, each a smaller picture of its own, one
    // after the other; passes without pixels are left out.
    bool interlaced() const;
    // Columns and rows of a pass (0 to 6); a picture not interlaced is all in pass 0.
    std::pair<std::uint32_t, std::uint32_t> pass_size(int pass) const;
    // The next row into `row` (room for width × channels samples, a pass's row filling its
    // first columns); false with `error` set on damage.
    bool read_row(std::uint8_t* row, std::string& error);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pavon7::png
