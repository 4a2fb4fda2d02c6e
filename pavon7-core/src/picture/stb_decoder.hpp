#pragma once

#include <cstdint>
#include <string>

#include "pavon7/bytes.hpp"

// Thin wrapper over the stb image decoder, which lives alone in its own translation unit.
namespace pavon7::stb {

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
};

// Reads the header only. On failure returns false and sets `error` to the decoder's text.
bool read_header(ByteView file, Header& header, std::string& error);

// Decodes in the stored colour type, 8 bits a sample. nullptr on failure, with `error` set;
// release the pixels with free_pixels.
std::uint8_t* decode(ByteView file, const Header& header, std::string& error);

void free_pixels(std::uint8_t* pixels);

}  // namespace pavon7::stb
