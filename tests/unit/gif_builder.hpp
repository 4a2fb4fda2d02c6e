#pragma once

// GIF files made in the tests: one frame on a logical screen, a 256-entry global colour
// table, and LZW data that may run on past the frame's last pixel.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "pavon7/bytes.hpp"

namespace pavon7::test {

struct GifSpec {
    std::uint16_t screen_width = 0;
    std::uint16_t screen_height = 0;
    std::uint8_t background = 0;
    std::vector<std::array<std::uint8_t, 3>> colours;  // up to 256; the rest black
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int transparent = -1;        // a graphic control extension names it
    Bytes indices;               // the frame's rows from the top
    std::size_t tail_bytes = 0;  // LZW data after the last pixel, at least this much
};

// A frame that fills its screen.
inline GifSpec whole_screen_gif(std::uint16_t width, std::uint16_t height, Bytes indices,
                                std::vector<std::array<std::uint8_t, 3>> colours) {
    GifSpec spec;
    spec.screen_width = spec.width = width;
    spec.screen_height = spec.height = height;
    spec.indices = std::move(indices);
    spec.colours = std::move(colours);
    return spec;
}

namespace gif_detail {

class BitWriter {
  public:
    void put(unsigned code, unsigned width) {
        bits_ |= std::uint64_t{code} << count_;
        count_ += width;
        while (count_ >= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    Bytes finish() {
        if (count_ > 0) bytes_.push_back(static_cast<std::uint8_t>(bits_));
        return bytes_;
    }
    std::size_t size() const { return bytes_.size(); }

  private:
    Bytes bytes_;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
};

// Width of the k-th code after a clear code, as decoders widen it with 8-bit pixels.
inline unsigned code_width(unsigned k) {
    return k <= 255 ? 9 : k <= 767 ? 10 : k <= 1791 ? 11 : 12;
}

}  // namespace gif_detail

// Pixels go out as literal codes with a clear code every 254 of them. The tail is the costly
// kind: after each clear code, codes that each stand for one more pixel than the last.
inline Bytes make_gif(const GifSpec& spec) {
    using gif_detail::code_width;
    constexpr unsigned CLEAR = 256, END = 257;
    gif_detail::BitWriter lzw;
    unsigned k = 0;
    const auto clear = [&] {
        lzw.put(CLEAR, code_width(k + 1));
        k = 0;
    };
    const auto code = [&](unsigned value) { lzw.put(value, code_width(++k)); };
    clear();
    const auto emit_row = [&](std::uint32_t y) {
        for (std::uint32_t x = 0; x < spec.width; ++x) {
            if (k == 254) clear();
            code(spec.indices[std::size_t{y} * spec.width + x]);
        }
    };
    if (spec.interlaced) {
        for (const auto& [first, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}}) {
            for (std::uint32_t y = first; y < spec.height; y += step) emit_row(y);
        }
    } else {
        for (std::uint32_t y = 0; y < spec.height; ++y) emit_row(y);
    }
    while (lzw.size() < spec.tail_bytes) {
        clear();
        code(0);
        for (unsigned next = 258; next < 4000; ++next) code(next);
    }
    clear();
    lzw.put(END, 9);
    const Bytes data = lzw.finish();

    const auto le16 = [](Bytes& out, std::uint16_t value) {
        out.push_back(static_cast<std::uint8_t>(value));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    le16(out, spec.screen_width);
    le16(out, spec.screen_height);
    out.insert(out.end(), {0xF7, spec.background, 0});
    for (std::size_t i = 0; i < 256; ++i) {
        const auto colour =
            i < spec.colours.size() ? spec.colours[i] : std::array<std::uint8_t, 3>{};
        out.insert(out.end(), colour.begin(), colour.end());
    }
    if (spec.transparent >= 0) {
        out.insert(out.end(),
                   {0x21, 0xF9, 4, 1, 0, 0, static_cast<std::uint8_t>(spec.transparent), 0});
    }
    out.push_back(0x2C);
    for (const std::uint16_t value : {spec.left, spec.top, spec.width, spec.height})
        le16(out, value);
    out.push_back(spec.interlaced ? 0x40 : 0);
    out.push_back(8);
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t length = std::min<std::size_t>(255, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), data.begin() + static_cast<long>(at),
                   data.begin() + static_cast<long>(at + length));
    }
    out.insert(out.end(), {0, 0x3B});
    return out;
}

}  // namespace pavon7::test
