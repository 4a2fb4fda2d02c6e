#pragma once

// Decoding picture files: runs only in the picture search process (and in tests), never in the
// programs, which hand every picture from outside to that process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"
#include "pavon7/image.hpp"

namespace pavon7 {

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
