// Camera frames as the page sends them (width and height headers over raw grey bytes), and
// pictures of every pixel layout through conversion, the reader and the scaled retry.
// Input: flags, width, height, a resize target, then the pixels. Unless the flags ask for the
// declared height, the height is what the pixels fill.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "pavon7/grey_image.hpp"
#include "pavon7/qr.hpp"

using namespace pavon7;

namespace {

constexpr PixelLayout kLayouts[] = {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Rgb,
                                    PixelLayout::Rgba, PixelLayout::Bgra};
constexpr SampleType kSamples[] = {SampleType::U8, SampleType::U16, SampleType::F32};

void check_texts(Result<std::vector<std::string>>& texts) {
    if (!texts) {
        FUZZ_CHECK(texts.error() == invalid_parameter(std::string(QR_PICTURE_TOO_BUSY)));
        return;
    }
    for (auto& text : *texts) {
        FUZZ_CHECK(fuzz::is_strict_utf8(text));
        wipe(text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::uint8_t flags = input.u8();
    const std::uint32_t width = input.u16();
    const std::uint32_t declared_height = input.u16();
    const std::uint32_t target_width = input.u8();
    const ByteView pixels = input.remaining();

    // A frame: the declared size over whatever bytes came, as the page may send it.
    {
        std::uint32_t height = declared_height;
        if ((flags & 1) == 0 && width != 0) {
            height =
                static_cast<std::uint32_t>(std::min<std::size_t>(pixels.size() / width, 0xFFFF));
        }
        auto texts = decode_qr_grids(width, height, pixels);
        check_texts(texts);
    }

    // A picture of another layout, as a decoder or a screen capture gives it.
    const PixelLayout layout = kLayouts[(flags >> 1) % std::size(kLayouts)];
    const SampleType sample = kSamples[(flags >> 4) % std::size(kSamples)];
    const std::size_t pixel_bytes = channel_count(layout) * sample_bytes(sample);
    if (width == 0) return 0;
    const auto height = static_cast<std::uint32_t>(pixels.size() / (width * pixel_bytes));
    const ImageView view{width, height, layout, sample, pixels};
    if (auto grey = to_grey8(view)) {
        FUZZ_CHECK(grey->width == width && grey->height == height);
        FUZZ_CHECK(grey->pixels.size() == std::size_t{width} * height);
        if (height != 0 && target_width != 0) {
            const std::uint32_t new_height =
                std::max(1u, scaled_height(width, height, target_width));
            if (std::uint64_t{target_width} * new_height <= (1u << 20)) {
                const GreyImage smaller =
                    resize_grey_triangle(width, height, grey->pixels, target_width, new_height);
                FUZZ_CHECK(smaller.width == target_width && smaller.height == new_height);
                FUZZ_CHECK(smaller.pixels.size() == std::size_t{target_width} * new_height);
            }
        }
    }
    auto texts = decode_qr_image(view);
    check_texts(texts);
    return 0;
}
