// libpng refuses a chunk whose CRC does not match, so nearly every mutation of a PNG would die
// at the first chunk it touched. The image target's mutator mutates as usual, then rewrites the
// CRC of every whole chunk of a PNG. Linked into the libFuzzer build only.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t read_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void write_be32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

// Chunks: length, type, data, CRC over type and data.
void fix_png_crcs(std::uint8_t* data, std::size_t size) {
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) return;
    std::size_t at = sizeof kSignature;
    while (size - at >= 12) {
        const std::uint32_t length = read_be32(data + at);
        if (length > size - at - 12) return;
        const std::uint8_t* typed = data + at + 4;
        const auto crc = crc32(0L, typed, static_cast<uInt>(4 + length));
        write_be32(data + at + 8 + length, static_cast<std::uint32_t>(crc));
        at += 12 + length;
    }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int /*seed*/) {
    const std::size_t mutated = LLVMFuzzerMutate(data, size, max_size);
    fix_png_crcs(data, mutated);
    return mutated;
}
