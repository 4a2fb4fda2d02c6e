// Image files as a user picks, pastes or drops them: bytes -> decode -> QR texts, through the
// library's one entry point for image bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "pavon7/grey_image.hpp"
#include "pavon7/image.hpp"
#include "pavon7/image_decode.hpp"
#include "pavon7/qr.hpp"
#include "pavon7/reduced_image.hpp"

using namespace pavon7;

namespace {

// Decoded row by row into a reduced copy, as pictures too large to search whole are read: the
// same copy as from the whole picture, or the same refusal. Small pictures only, as decoding
// them whole here must stay cheap.
void check_reduced_as_whole(ByteView file) {
    constexpr std::uint64_t MOST_PIXELS = 1u << 22;
    std::pair<std::uint32_t, std::uint32_t> size{};
    const auto reduced = decode_image_reduced(
        file,
        [&](const ImageView& picture) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
            if (std::uint64_t{picture.width} * picture.height > MOST_PIXELS) return std::nullopt;
            size = {picture.width / 3 + 1, picture.height / 2 + 1};
            return size;
        });
    if (reduced && !*reduced) return;
    const auto whole = decode_image(file);
    if (!reduced) {
        FUZZ_CHECK(!whole && whole.error().display() == reduced.error().display());
        return;
    }
    FUZZ_CHECK(whole.has_value());
    const ImageView view = whole->view();
    // An interlaced PNG (interlace byte of its header set) is reduced from the pixels its
    // early passes hold.
    const bool interlaced =
        sniff_image_format(file) == ImageFormat::Png && file.size() > 28 && file[28] != 0;
    if (!interlaced) {
        FUZZ_CHECK((*reduced)->pixels ==
                   resize_to_grey_triangle(view, size.first, size.second).pixels);
        return;
    }
    const std::uint32_t step = interlaced_step(view.width, view.height, size.first, size.second);
    const auto grey = to_grey8(view);
    FUZZ_CHECK(grey.has_value());
    GreyImage kept{(view.width + step - 1) / step, (view.height + step - 1) / step, {}};
    for (std::uint32_t y = 0; y < view.height; y += step) {
        for (std::uint32_t x = 0; x < view.width; x += step)
            kept.pixels.push_back(grey->pixels[std::size_t{y} * view.width + x]);
    }
    FUZZ_CHECK(
        (*reduced)->pixels ==
        resize_grey_triangle(kept.width, kept.height, kept.pixels, size.first, size.second).pixels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView file(data, size);
    const auto format = sniff_image_format(file.first(std::min<std::size_t>(size, 16)));

    check_reduced_as_whole(file);
    auto texts = decode_qr_image_bytes(file);
    if (!texts) {
        FUZZ_CHECK(texts.error().is<error::InvalidParameter>());
        const std::string text = texts.error().display();
        FUZZ_CHECK(text.starts_with("invalid parameter: can't read the image: ") ||
                   (text == "invalid parameter: " + std::string(QR_PICTURE_TOO_BUSY) && format &&
                    is_decodable(*format)));
        return 0;
    }
    // Only files of a decodable format get this far.
    FUZZ_CHECK(format && is_decodable(*format));
    for (auto& text : *texts) {
        FUZZ_CHECK(fuzz::is_strict_utf8(text));
        wipe(text);
    }
    return 0;
}
