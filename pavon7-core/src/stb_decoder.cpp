// The stb image decoder, built for PNG, GIF and BMP read from memory and nothing else, with an
// allocator that caps what one decode may allocate (a deflate bomb inside a PNG would
// otherwise grow the inflate buffer without bound).
#include "stb_decoder.hpp"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace pavon7::stb {
namespace {

// Allocation accounting of the decode running on this thread. Blocks remember which decode
// allocated them, so a block freed later or elsewhere never touches another decode's count.
struct AllocationScope {
    std::uint64_t id = 0;
    std::uint64_t limit = 0;
    std::uint64_t live = 0;
};

thread_local AllocationScope* current_scope = nullptr;
thread_local std::uint64_t last_scope_id = 0;

struct alignas(std::max_align_t) BlockHeader {
    std::size_t size;
    std::uint64_t scope_id;  // 0: allocated outside any decode
};

void* scoped_malloc(std::size_t size) {
    AllocationScope* scope = current_scope;
    if (scope != nullptr && (size > scope->limit || scope->live > scope->limit - size)) {
        return nullptr;
    }
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(BlockHeader)) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) return nullptr;
    header->size = size;
    header->scope_id = scope != nullptr ? scope->id : 0;
    if (scope != nullptr) scope->live += size;
    return header + 1;
}

void scoped_free(void* pointer) {
    if (pointer == nullptr) return;
    auto* header = static_cast<BlockHeader*>(pointer) - 1;
    if (current_scope != nullptr && header->scope_id == current_scope->id) {
        current_scope->live -= header->size;
    }
    std::free(header);
}

void* scoped_realloc(void* pointer, std::size_t size) {
    if (pointer == nullptr) return scoped_malloc(size);
    auto* old_header = static_cast<BlockHeader*>(pointer) - 1;
    void* fresh = scoped_malloc(size);
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, pointer, old_header->size < size ? old_header->size : size);
    scoped_free(pointer);
    return fresh;
}

class ScopeGuard {
  public:
    explicit ScopeGuard(std::uint64_t limit) : previous_(current_scope) {
        scope_.id = ++last_scope_id;
        scope_.limit = limit;
        current_scope = &scope_;
    }
    ~ScopeGuard() { current_scope = previous_; }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

  private:
    AllocationScope scope_;
    AllocationScope* previous_;
};

}  // namespace
}  // namespace pavon7::stb

#define STBI_MALLOC(size) pavon7::stb::scoped_malloc(size)
#define STBI_REALLOC(pointer, size) pavon7::stb::scoped_realloc(pointer, size)
#define STBI_FREE(pointer) pavon7::stb::scoped_free(pointer)
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
// Our allocation macros expand inside the decoder's own casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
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
    ScopeGuard scope(1u << 20);  // reading a header needs next to nothing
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
    header.sixteen_bit = stbi_is_16_bit_from_memory(file.data(), length) != 0;
    return true;
}

std::uint8_t* decode(ByteView file, const Header& header, std::uint64_t allocation_limit,
                     std::string& error) {
    int length = 0;
    if (!as_stb_length(file, length, error)) return nullptr;
    ScopeGuard scope(allocation_limit);
    int width = 0;
    int height = 0;
    int channels = 0;
    void* pixels = nullptr;
    // Deep files stay at 16 bits: our grey conversion rounds them, where the decoder's own
    // 8-bit path just drops the low byte.
    if (header.sixteen_bit) {
        pixels = stbi_load_16_from_memory(file.data(), length, &width, &height, &channels,
                                          header.channels);
    } else {
        pixels =
            stbi_load_from_memory(file.data(), length, &width, &height, &channels, header.channels);
    }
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
