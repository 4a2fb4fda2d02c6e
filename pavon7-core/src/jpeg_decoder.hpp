#pragma once

#include <cstdint>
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

}  // namespace pavon7::jpeg
