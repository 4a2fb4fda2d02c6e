#pragma once

// Picture searches from outside run in a process made for each: pavon7-qr-search, found from
// the running program's folder where an install puts it (../libexec/pavon7 from bin/), else
// beside the program (the build tree). It gets its limits (CPU time by the picture's size,
// memory, no new privileges) before it reads a byte, and the caller kills it at a wall-clock
// deadline, so no picture can keep a program busy or take its memory. What it finds comes back
// over a pipe; the texts carry seeds, and the caller wipes them as any other.
//
// Each function fails as the in-process decode_qr_* function it stands for, and also with
// InvalidParameter QR_PICTURE_TOO_BUSY followed by "(stopped after {t} s)" when the search
// reached its time limit, QR_SEARCH_TOO_LONG followed by "(stopped after {t} s, {c} s of CPU
// time)" when the wall-clock deadline came first (a loaded machine, a stopped process), or
// "the picture search failed: {why}" when the process could not start, died or answered
// garbage.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"
#include "pavon7/image.hpp"

namespace pavon7 {

// The refusal of a picture whose finder-like places are too many for a search to be bounded,
// and of a search stopped at its time limit.
inline constexpr std::string_view QR_PICTURE_TOO_BUSY =
    "the picture is too busy to search for QR codes";

// The refusal of a search ended at the wall-clock deadline before its CPU limit: the picture
// may well be read on a quieter machine.
inline constexpr std::string_view QR_SEARCH_TOO_LONG =
    "the picture search took too long: try again when the computer is less busy";

inline constexpr std::string_view QR_SEARCH_PROGRAM = "pavon7-qr-search";

// decode_qr_image_file: the file is opened here (its errors name `path`) and read by the
// search process; a pipe or device is first read here, up to the picture budget.
Result<std::vector<std::string>> search_qr_file(std::string_view path);

// decode_qr_image_bytes.
Result<std::vector<std::string>> search_qr_file_bytes(ByteView file);

// decode_qr_grids: a camera frame.
Result<std::vector<std::string>> search_qr_grid(std::uint32_t width, std::uint32_t height,
                                                ByteView pixels);

// decode_qr_image: a screen capture.
Result<std::vector<std::string>> search_qr_picture(const ImageView& image);

}  // namespace pavon7
