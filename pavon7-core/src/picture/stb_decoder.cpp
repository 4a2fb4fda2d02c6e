// The stb image decoder, built for BMP read from memory and nothing else. What it
// allocates follows from the header's size, which the caller has held against the budget.
#include "stb_decoder.hpp"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "huge_pages.hpp"

namespace {

// The picture buffers are the large allocations: huge pages save most of their page faults.
void* allocate(std::size_t size) {
    void* block = std::malloc(size);
    pavon7::advise_huge_pages(block, size);
    return block;
}

}  // namespace

#define STBI_MALLOC(size) allocate(size)
#define STBI_REALLOC(block, size) std::realloc(block, size)
#define STBI_FREE(block) std::free(block)
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
// The header's own casts around the allocation macros count as this file's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace pavon7::stb {
namespace {

bool as_stb_length(ByteView file, int& length, std::string& error) {
    if (file.size() > static_cast<std::size_t>(INT_MAX)) {
        error = "Memory limit exceeded";
        return false;
    }
    length = static_cast<int>(file.size());
    return true;
}

std::string failure_text() {
    const char* reason = stbi_failure_reason();
    // Some texts are built from the bytes of the file and come out empty.
    if (reason == nullptr || *reason == '\0') return "damaged or truncated data";
    return reason;
}

}  // namespace

bool read_header(ByteView file, Header& header, std::string& error) {
    int length = 0;
    if (!as_stb_length(file, length, error)) return false;
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(file.data(), length, &width, &height, &channels) == 0) {
        error = failure_text();
        return false;
    }
    if (height < 0 && height != INT_MIN) height = -height;  // top-down bitmaps report < 0
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4) {
        error = "invalid image dimensions";
        return false;
    }
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.channels = channels;
    return true;
}

std::uint8_t* decode(ByteView file, const Header& header, std::string& error) {
    int length = 0;
    if (!as_stb_length(file, length, error)) return nullptr;
    int width = 0;
    int height = 0;
    int channels = 0;
    void* pixels =
        stbi_load_from_memory(file.data(), length, &width, &height, &channels, header.channels);
    if (pixels == nullptr) {
        error = failure_text();
        if (error == "outofmem") error = "Memory limit exceeded";
        return nullptr;
    }
    if (static_cast<std::uint32_t>(width) != header.width ||
        static_cast<std::uint32_t>(height) != header.height) {
        stbi_image_free(pixels);
        error = "image size differs from its header";
        return nullptr;
    }
    return static_cast<std::uint8_t*>(pixels);
}

void free_pixels(std::uint8_t* pixels) {
    stbi_image_free(pixels);
}

}  // namespace pavon7::stb
