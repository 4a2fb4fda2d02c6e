#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pavon7/bytes.hpp"

// JPEG through libjpeg-turbo, in its own translation unit (its errors unwind with longjmp).
namespace pavon7::jpeg {

struct Picture {
    std::uint8_t* pixels = nullptr;  // malloc'ed, rows packed; release with std::free
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;  // 1 grey or 3 RGB
};

enum class Outcome { Decoded, OverBudget, Failed };

// Reads the header, holds width × height × channels against `budget` before any pixel is
// decoded, then decodes with the decoder's own memory held to what the picture leaves of the
// budget plus the workspace beside it. On Failed, `error` holds the decoder's description.
Outcome decode(ByteView file, std::uint64_t budget, Picture& picture, std::string& error);

// The same decoding one row at a time, for callers that never hold the whole picture. Rows
// come as decode lays them out (grey, or RGB with CMYK converted).
class RowReader {
  public:
    RowReader();
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // Reads the header and holds the picture against `budget` as decode does; decoding starts
    // at the first row.
    Outcome open(ByteView file, std::uint64_t budget, std::string& error);
    std::uint32_t width() const;
    std::uint32_t height() const;
    int channels() const;
    // The next row into `row` (width × channels bytes); false with `error` set on damage, or
    // with over_budget() when the decoder's own buffers would pass what the budget leaves.
    bool read_row(std::uint8_t* row, std::string& error);
    bool over_budget() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pavon7::jpeg
