/*
 * Recognises an image format from a file's leading bytes by comparing them with a fixed table of
 * byte signatures, in which a wildcard entry matches any byte. sniff_image_format trims the input
 * to at most 16 bytes and returns the format of the first signature that fits. is_decodable
 * separates the five formats that are decoded from those only recognised, and image_format_name
 * gives each format its display name.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pavon7/image_decode.hpp"

namespace pavon7 {
namespace {

// -1 matches any byte.
struct Signature {
    // Signed 16-bit entries let the wildcard -1 sit beside every byte value 0–255; entries past
    // `length` stay zero and are never compared.
    std::array<std::int16_t, 12> bytes;
    // How many leading entries of `bytes` are compared, from 2 to 12 in the table.
    std::size_t length;
    ImageFormat format;
};

constexpr std::int16_t ANY = -1;

// Tried in order; the first match decides.
constexpr Signature SIGNATURES[] = {
    {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, 8, ImageFormat::Png},
    {{0xFF, 0xD8, 0xFF}, 3, ImageFormat::Jpeg},
    {{'G', 'I', 'F', '8', '9', 'a'}, 6, ImageFormat::Gif},
    {{'G', 'I', 'F', '8', '7', 'a'}, 6, ImageFormat::Gif},
    {{'R', 'I', 'F', 'F', ANY, ANY, ANY, ANY, 'W', 'E', 'B', 'P'}, 12, ImageFormat::Webp},
    {{0x4D, 0x4D, 0x00, 0x2A}, 4, ImageFormat::Tiff},
    {{0x49, 0x49, 0x2A, 0x00}, 4, ImageFormat::Tiff},
    {{'D', 'D', 'S', ' '}, 4, ImageFormat::Dds},
    {{'B', 'M'}, 2, ImageFormat::Bmp},
    {{0x00, 0x00, 0x01, 0x00}, 4, ImageFormat::Ico},
    {{'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E'}, 10, ImageFormat::Hdr},
    {{0x00, 0x00, ANY, ANY, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, 12, ImageFormat::Avif},
    {{0x76, 0x2F, 0x31, 0x01}, 4, ImageFormat::OpenExr},
    {{'q', 'o', 'i', 'f'}, 4, ImageFormat::Qoi},
    {{'P', '1'}, 2, ImageFormat::Pnm},
    {{'P', '2'}, 2, ImageFormat::Pnm},
    {{'P', '3'}, 2, ImageFormat::Pnm},
    {{'P', '4'}, 2, ImageFormat::Pnm},
    {{'P', '5'}, 2, ImageFormat::Pnm},
    {{'P', '6'}, 2, ImageFormat::Pnm},
    {{'P', '7'}, 2, ImageFormat::Pnm},
    {{'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'}, 8, ImageFormat::Farbfeld},
};

// Covers the longest signature, which is 12 bytes.
constexpr std::size_t SNIFF_BYTES = 16;

bool matches(const Signature& signature, ByteView head) {
    // A head shorter than the signature never matches: 3 bytes can still match Bmp's 2 but not
    // Png's 8.
    if (signature.length > head.size()) return false;
    for (std::size_t i = 0; i < signature.length; ++i) {
        const auto expected = signature.bytes[i];
        // Wildcard positions, such as the four bytes between "RIFF" and "WEBP", are skipped; every
        // other byte must be equal.
        if (expected != ANY && head[i] != static_cast<std::uint8_t>(expected)) return false;
    }
    return true;
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(ByteView leading_bytes) {
    // Bytes past the 16th are never looked at; a shorter input is used whole, so an empty one
    // matches nothing.
    const ByteView head = leading_bytes.first(std::min(leading_bytes.size(), SNIFF_BYTES));
    for (const auto& signature : SIGNATURES) {
        // Signatures are tried in table order and the first that fits decides.
        if (matches(signature, head)) return signature.format;
    }
    return std::nullopt;
}

bool is_decodable(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
        case ImageFormat::Jpeg:
        case ImageFormat::Gif:
        case ImageFormat::Webp:
        case ImageFormat::Bmp:
            return true;
        default:
            return false;
    }
}

std::string_view image_format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "Png";
        case ImageFormat::Jpeg:
            return "Jpeg";
        case ImageFormat::Gif:
            return "Gif";
        case ImageFormat::Webp:
            return "WebP";
        case ImageFormat::Bmp:
            return "Bmp";
        case ImageFormat::Tiff:
            return "Tiff";
        case ImageFormat::Dds:
            return "Dds";
        case ImageFormat::Ico:
            return "Ico";
        case ImageFormat::Hdr:
            return "Hdr";
        case ImageFormat::Avif:
            return "Avif";
        case ImageFormat::OpenExr:
            return "OpenExr";
        case ImageFormat::Qoi:
            return "Qoi";
        case ImageFormat::Pnm:
            return "Pnm";
        case ImageFormat::Farbfeld:
            return "Farbfeld";
    }
    // Reached only for a value outside the listed enumerators.
    return "Unknown";
}

}  // namespace pavon7
