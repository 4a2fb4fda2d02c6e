#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"

namespace pavon7 {

// A decoded picture may need at most this much memory (width × height × bytes per pixel of
// its stored colour type); image files are read up to the same size.
inline constexpr std::uint64_t IMAGE_MEMORY_BUDGET = 512ull * 1024 * 1024;

// Reasons that follow "can't read the image: ".
inline constexpr std::string_view IMAGE_FORMAT_UNKNOWN = "The image format could not be determined";
inline constexpr std::string_view IMAGE_MEMORY_LIMIT = "Memory limit exceeded";

enum class ImageFormat : std::uint8_t {
    Png,
    Jpeg,
    Gif,
    Webp,
    Bmp,  // decoded
    Tiff,
    Dds,
    Ico,
    Hdr,
    Avif,
    OpenExr,
    Qoi,
    Pnm,
    Farbfeld,  // recognised, refused
};

// Recognises the format from the first 16 bytes alone (nothing else: no file name, no
// extension). Empty when no signature matches.
std::optional<ImageFormat> sniff_image_format(ByteView leading_bytes);
bool is_decodable(ImageFormat format);
// The name in "The image format {name} is not supported", e.g. "Tiff".
std::string_view image_format_name(ImageFormat format);

enum class PixelLayout : std::uint8_t {
    Grey,
    GreyAlpha,
    Rgb,
    Rgba,
    Bgra,  // 32-bit screen captures; the fourth byte is ignored like any alpha
};
enum class SampleType : std::uint8_t { U8, U16, F32 };  // U16 and F32 in native byte order

std::size_t channel_count(PixelLayout layout);
std::size_t sample_bytes(SampleType sample);

// A picture someone else owns: rows from the top, pixels from the left, no padding.
struct ImageView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelLayout layout = PixelLayout::Grey;
    SampleType sample = SampleType::U8;
    ByteView data;

    // width × height × bytes per pixel, in 64 bits (saturating).
    std::uint64_t byte_size() const;
};

// A picture as its file stored it (grey or colour, with or without alpha, 8 or 16 bits).
class DecodedImage {
  public:
    using Deleter = void (*)(std::uint8_t*);

    DecodedImage(std::uint32_t width, std::uint32_t height, PixelLayout layout, SampleType sample,
                 std::uint8_t* pixels, Deleter deleter);

    ImageView view() const;
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    PixelLayout layout() const { return layout_; }
    SampleType sample() const { return sample_; }

  private:
    std::uint32_t width_;
    std::uint32_t height_;
    PixelLayout layout_;
    SampleType sample_;
    std::unique_ptr<std::uint8_t, Deleter> pixels_;
};

// Decodes a PNG, JPEG, GIF (first frame), BMP or WebP file held in memory. The memory budget
// is checked from the header's dimensions before any pixel is decoded. Every failure is
// InvalidParameter "can't read the image: {reason}".
Result<DecodedImage> decode_image(ByteView file);

}  // namespace pavon7
