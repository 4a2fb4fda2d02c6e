#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
    // Interlaced pictures come in passes over the whole picture, not row by row.
    bool interlaced() const;
    // The next row into `row` (width × channels samples); false with `error` set on damage.
    bool read_row(std::uint8_t* row, std::string& error);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pavon7::png
