#pragma once

#include <cstdint>
#include <string>

#include "pavon7/bytes.hpp"

// GIF through giflib: the first frame only, with as much of its logical screen around it as a
// code at the frame's edge needs.
namespace pavon7::gif {

// The logical screen, the place of the first frame on it, and the part of the screen decoded.
struct Header {
    std::uint32_t screen_width = 0;
    std::uint32_t screen_height = 0;
    std::uint32_t frame_left = 0;
    std::uint32_t frame_top = 0;
    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
    // Set once the frame's descriptor was read, even when the file ends inside its data.
    bool framed = false;
    // The part of the screen decoded, which holds the frame.
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class HeaderOutcome { Read, Truncated, Failed };

// Reads the screen and walks the blocks up to the end of the first frame's data, without
// decoding any of it. Truncated when the file ends before that frame's data does; Failed with
// `error` set when the header is unusable or no frame comes first.
//
// Outside its frame the screen is one flat colour, which holds no code however large it is:
// the part decoded is the frame with a margin of the screen around it, wide enough for the
// quiet zone of any code the frame can hold, clipped to the screen.
HeaderOutcome read_header(ByteView file, Header& header, std::string& error);

struct Picture {
    std::uint8_t* pixels = nullptr;  // malloc'ed RGBA, rows packed; release with std::free
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes the first frame of a file whose header read_header read, as the part of the screen
// that header names: the frame's pixels over a screen that starts transparent, what lies
// outside the frame in the background colour when the file names one. Decoding stops at the
// frame's last pixel; the data after it is skipped block by block. False with `error` set on
// damage.
bool decode(ByteView file, const Header& header, Picture& picture, std::string& error);

}  // namespace pavon7::gif
