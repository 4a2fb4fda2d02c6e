#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include <climits>

#include "pavon7/grey_image.hpp"
#include "pavon7/qr.hpp"

namespace pavon7 {
namespace {

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const std::vector<std::uint8_t>& bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (n - i < length) return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

std::vector<std::string> decode_qr_grids(std::uint32_t width, std::uint32_t height,
                                         ByteView pixels) {
    std::vector<std::string> texts;
    if (width == 0 || height == 0) return texts;
    const std::uint64_t area = std::uint64_t{width} * height;
    if (pixels.size() < area) return texts;
    // The reader indexes pixels with int; larger pictures are beyond it.
    if (width > INT_MAX || height > INT_MAX || area > INT_MAX) return texts;

    const ZXing::DecodeHints hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::ImageView view(pixels.data(), static_cast<int>(width), static_cast<int>(height),
                                ZXing::ImageFormat::Lum);
    ZXing::Results results;
    try {
        results = ZXing::ReadBarcodes(view, hints);
    } catch (const std::exception&) {
        return texts;  // a reader failure is a picture without readable code
    }
    for (const auto& result : results) {
        if (!result.isValid() || result.format() != ZXing::BarcodeFormat::QRCode) continue;
        // The raw payload: the reader's text output would transcode other character sets.
        const auto& bytes = result.bytes();
        if (!is_valid_utf8(bytes)) continue;
        texts.emplace_back(bytes.begin(), bytes.end());
    }
    return texts;
}

std::vector<std::string> decode_qr_image(const ImageView& image) {
    if (image.width == 0 || image.height == 0) return {};
    std::optional<GreyImage> converted;
    ByteView grey;
    if (image.layout == PixelLayout::Grey && image.sample == SampleType::U8) {
        grey = image.data;  // already what the reader takes
    } else {
        converted = to_grey8(image);
        if (!converted) return {};
        grey = converted->pixels;
    }
    auto texts = decode_qr_grids(image.width, image.height, grey);
    if (!texts.empty() || image.width <= QR_RETRY_WIDTH) return texts;

    const std::uint32_t height = scaled_height(image.width, image.height, QR_RETRY_WIDTH);
    const GreyImage smaller =
        resize_grey_triangle(image.width, image.height, grey, QR_RETRY_WIDTH, height);
    converted.reset();
    return decode_qr_grids(smaller.width, smaller.height, smaller.pixels);
}

Result<std::vector<std::string>> decode_qr_image_bytes(ByteView file) {
    auto image = decode_image(file);
    if (!image) return std::unexpected(std::move(image.error()));
    return decode_qr_image(image->view());
}

}  // namespace pavon7
