#pragma once

#include <cstdint>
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

}  // namespace pavon7::png
