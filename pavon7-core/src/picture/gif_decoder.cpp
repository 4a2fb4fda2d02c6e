#include "gif_decoder.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "huge_pages.hpp"
#include "little_endian.hpp"
#include "pavon7/image.hpp"

namespace pavon7::gif {
namespace {

using detail::load_le16;

constexpr std::size_t SCREEN_DESCRIPTOR_END = 13;
constexpr std::uint8_t EXTENSION_BLOCK = 0x21;
constexpr std::uint8_t IMAGE_BLOCK = 0x2C;
constexpr std::uint8_t TRAILER_BLOCK = 0x3B;

std::size_t colour_table_bytes(std::uint8_t flags) {
    return (flags & 0x80) != 0 ? 3u << ((flags & 0x07) + 1) : 0;
}

// Past a run of sub-blocks and its empty terminator; false when the file ends first.
bool skip_sub_blocks(ByteView file, std::size_t& at) {
    while (at < file.size()) {
        const std::size_t length = file[at];
        at += 1 + length;
        if (length == 0) return at <= file.size();
    }
    return false;
}

struct Source {
    ByteView file;
    std::size_t at = 0;
};

int read_from_memory(GifFileType* gif, GifByteType* into, int length) {
    auto* source = static_cast<Source*>(gif->UserData);
    const std::size_t count =
        std::min(static_cast<std::size_t>(std::max(length, 0)), source->file.size() - source->at);
    std::memcpy(into, source->file.data() + source->at, count);
    source->at += count;
    return static_cast<int>(count);
}

struct Closer {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifFile = std::unique_ptr<GifFileType, Closer>;

std::string error_text(int code) {
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "damaged or truncated data";
}

using Rgba = std::array<std::uint8_t, 4>;

// The colours of a table as RGBA, the transparent index and the indices past its end left
// fully transparent: their pixels are not painted.
std::array<Rgba, 256> palette_of(const ColorMapObject& map, int transparent) {
    std::array<Rgba, 256> palette{};
    const int count = std::clamp(map.ColorCount, 0, 256);
    for (int i = 0; i < count; ++i) {
        const GifColorType& colour = map.Colors[i];
        palette[static_cast<std::size_t>(i)] = {colour.Red, colour.Green, colour.Blue, 255};
    }
    if (transparent >= 0 && transparent < 256) palette[static_cast<std::size_t>(transparent)] = {};
    return palette;
}

// Reads an extension; a whole graphic control extension sets the transparent index. False
// when the file is damaged.
bool read_extension(GifFileType* gif, int& transparent) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    for (bool first = true; block != nullptr; first = false) {
        GraphicsControlBlock control{};
        if (code == GRAPHICS_EXT_FUNC_CODE && first &&
            DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
            transparent = control.TransparentColor;
        }
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

// The margin kept around the frame. A code inside the frame is at most as wide as the frame's
// shorter side and has at least 21 modules, so its quiet zone of 4 modules fits in a quarter of
// that side; never less than this many pixels, which leaves the reader's local thresholds some
// of the ground around a small code.
constexpr std::uint32_t LEAST_MARGIN = 32;

// The frame with its margin, clipped to the screen.
void place_around_frame(Header& header) {
    const std::uint32_t margin =
        std::max(LEAST_MARGIN, (std::min(header.frame_width, header.frame_height) + 3) / 4);
    header.left = header.frame_left - std::min(header.frame_left, margin);
    header.top = header.frame_top - std::min(header.frame_top, margin);
    const std::uint32_t right =
        std::min(header.screen_width, header.frame_left + header.frame_width + margin);
    const std::uint32_t bottom =
        std::min(header.screen_height, header.frame_top + header.frame_height + margin);
    header.width = right - header.left;
    header.height = bottom - header.top;
}

}  // namespace

HeaderOutcome read_header(ByteView file, Header& header, std::string& error) {
    if (file.size() < SCREEN_DESCRIPTOR_END) return HeaderOutcome::Truncated;
    header.screen_width = load_le16(file, 6);
    header.screen_height = load_le16(file, 8);
    if (header.screen_width == 0 || header.screen_height == 0) {
        error = "invalid image dimensions";
        return HeaderOutcome::Failed;
    }
    std::size_t at = SCREEN_DESCRIPTOR_END + colour_table_bytes(file[10]);
    while (at < file.size()) {
        const std::uint8_t block = file[at];
        if (block == EXTENSION_BLOCK) {  // label, then sub-blocks
            at += 2;
            if (!skip_sub_blocks(file, at)) return HeaderOutcome::Truncated;
        } else if (block == IMAGE_BLOCK) {  // descriptor, local colour table, LZW size, data
            if (file.size() - at < 10) return HeaderOutcome::Truncated;
            header.frame_left = load_le16(file, at + 1);
            header.frame_top = load_le16(file, at + 3);
            header.frame_width = load_le16(file, at + 5);
            header.frame_height = load_le16(file, at + 7);
            if (header.frame_left + header.frame_width > header.screen_width ||
                header.frame_top + header.frame_height > header.screen_height) {
                error = "the first frame lies outside the picture";
                return HeaderOutcome::Failed;
            }
            place_around_frame(header);
            header.framed = true;
            at += 10 + colour_table_bytes(file[at + 9]) + 1;
            if (at > file.size() || !skip_sub_blocks(file, at)) return HeaderOutcome::Truncated;
            return HeaderOutcome::Read;
        } else {
            error = block == TRAILER_BLOCK ? "no image" : "unknown block";
            return HeaderOutcome::Failed;
        }
    }
    return HeaderOutcome::Truncated;
}

bool decode(ByteView file, const Header& header, Picture& picture, std::string& error) {
    Source source{file};
    int code = 0;
    const GifFile gif(DGifOpen(&source, &read_from_memory, &code));
    if (!gif) {
        error = error_text(code);
        return false;
    }
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            error = error_text(gif->Error);
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) {
            error = "no image";
            return false;
        }
        if (!read_extension(gif.get(), transparent)) {
            error = error_text(gif->Error);
            return false;
        }
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
        error = error_text(gif->Error);
        return false;
    }
    const GifImageDesc& frame = gif->Image;
    // The frame read_header placed on the screen, and no other.
    if (static_cast<std::uint32_t>(frame.Left) != header.frame_left ||
        static_cast<std::uint32_t>(frame.Top) != header.frame_top ||
        static_cast<std::uint32_t>(frame.Width) != header.frame_width ||
        static_cast<std::uint32_t>(frame.Height) != header.frame_height) {
        error = "damaged image descriptor";
        return false;
    }
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr) {
        error = "missing color table";
        return false;
    }
    const auto palette = palette_of(*map, transparent);

    const std::size_t row_bytes = std::size_t{header.width} * 4;
    const std::size_t size = row_bytes * header.height;
    // Transparent black until painted.
    auto* pixels = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (pixels == nullptr) {
        error = IMAGE_MEMORY_LIMIT;
        return false;
    }
    std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(pixels, &std::free);
    advise_huge_pages(pixels, size);
    // The frame's place in the part of the screen decoded.
    const std::uint32_t frame_x = header.frame_left - header.left;
    const std::uint32_t frame_y = header.frame_top - header.top;

    // The rows come in the file's order: an interlaced frame's in four passes.
    struct Pass {
        std::uint32_t first, step;
    };
    constexpr std::array<Pass, 4> INTERLACED = {{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
    constexpr std::array<Pass, 1> PLAIN = {{{0, 1}}};
    const auto passes =
        frame.Interlace ? std::span<const Pass>(INTERLACED) : std::span<const Pass>(PLAIN);
    Bytes line(header.frame_width);
    if (header.frame_width != 0) {
        for (const Pass& pass : passes) {
            for (std::uint32_t y = pass.first; y < header.frame_height; y += pass.step) {
                if (DGifGetLine(gif.get(), line.data(), static_cast<int>(line.size())) ==
                    GIF_ERROR) {
                    error = error_text(gif->Error);
                    return false;
                }
                std::uint8_t* out = pixels + (frame_y + y) * row_bytes + std::size_t{frame_x} * 4;
                for (const std::uint8_t index : line) {
                    const Rgba& colour = palette[index];
                    if (colour[3] != 0) std::memcpy(out, colour.data(), 4);
                    out += 4;
                }
            }
        }
    }

    // What the frame does not cover takes the background colour, where the file gives one
    // from its global table other than the first entry, which most files leave as a default.
    const int background = gif->SBackGroundColor;
    if (gif->SColorMap != nullptr && background > 0 && background < gif->SColorMap->ColorCount) {
        const GifColorType& colour = gif->SColorMap->Colors[background];
        const Rgba fill = {colour.Red, colour.Green, colour.Blue, 255};
        for (std::uint32_t y = 0; y < header.height; ++y) {
            const bool in_rows = y >= frame_y && y < frame_y + header.frame_height;
            for (std::uint32_t x = 0; x < header.width; ++x) {
                if (in_rows && x >= frame_x && x < frame_x + header.frame_width) {
                    x = frame_x + header.frame_width - 1;
                    continue;
                }
                std::memcpy(pixels + y * row_bytes + std::size_t{x} * 4, fill.data(), 4);
            }
        }
    }
    picture.pixels = owned.release();
    picture.width = header.width;
    picture.height = header.height;
    return true;
}

}  // namespace pavon7::gif
