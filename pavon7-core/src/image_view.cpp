/*
 * Sizes of each pixel layout and sample type, and an image view's byte count from them: width ×
 * height × channels × sample bytes, held at the 64-bit maximum.
 */
#include <limits>

#include "pavon7/image.hpp"

namespace pavon7 {

std::size_t channel_count(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Grey:
            return 1;
        case PixelLayout::GreyAlpha:
            return 2;
        case PixelLayout::Rgb:
            return 3;
        case PixelLayout::Rgba:
        case PixelLayout::Bgra:
            return 4;
    }
    // Reached only for a value outside the enumerators; returning 1 keeps byte_size's divisor
    // nonzero.
    return 1;
}

std::size_t sample_bytes(SampleType sample) {
    switch (sample) {
        case SampleType::U8:
            return 1;
        case SampleType::U16:
            return 2;
        case SampleType::F32:
            return 4;
    }
    return 1;
}

std::uint64_t ImageView::byte_size() const {
    // Saturates: a caller's absurd size must never wrap around to a small one.
    const std::uint64_t pixels = std::uint64_t{width} * height;  // < 2^64
    const std::uint64_t pixel_bytes = channel_count(layout) * sample_bytes(sample);
    // Example: 4 × 4 Rgb U16 is 16 × 6 = 96 bytes; only a pixel count above max / pixel_bytes
    // gives the maximum.
    if (pixels > std::numeric_limits<std::uint64_t>::max() / pixel_bytes) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return pixels * pixel_bytes;
}

}  // namespace pavon7
