// Turns a picture into the UTF-8 texts of the QR codes the ZXing reader finds in it.
// decode_qr_image brings any pixel layout to 8-bit grey and reads it once with decode_qr_grids;
// when nothing is read and the picture is wider than QR_RETRY_WIDTH, it reads once more from a
// copy scaled down to that width. decode_qr_grids keeps only valid QR results whose raw bytes are
// well-formed UTF-8 and silently drops the rest. decode_qr_image_bytes decodes the file first and
// passes its error through unchanged.
#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include <climits>

#include "pavon7/grey_image.hpp"
#include "pavon7/qr.hpp"
#include "utf8_reader.hpp"

namespace pavon7 {
namespace {

// Walks the text one character at a time and stops at the first invalid sequence, before its
// length is used.
bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = detail::read_utf8_char(text, pos);
        if (!c.valid) return false;
        pos += c.length;
    }
    return true;
}

}  // namespace

std::vector<std::string> decode_qr_grids(std::uint32_t width, std::uint32_t height,
                                         ByteView pixels) {
    std::vector<std::string> texts;
    if (width == 0 || height == 0) return texts;
    const std::uint64_t area = std::uint64_t{width} * height;
    // A buffer shorter than width × height would be read past its end, so it yields no codes.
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
        std::string payload(bytes.begin(), bytes.end());
        // A payload that is not UTF-8 is dropped, not converted.
        if (is_valid_utf8(payload)) texts.push_back(std::move(payload));
    }
    return texts;
}

std::vector<std::string> decode_qr_image(const ImageView& image) {
    if (image.width == 0 || image.height == 0) return {};
    std::optional<GreyImage> converted;
    ByteView grey;
    // Only 8-bit grey goes to the reader as it is; every other layout or sample type is converted
    // first, and a failed conversion yields no codes.
    if (image.layout == PixelLayout::Grey && image.sample == SampleType::U8) {
        grey = image.data;  // already what the reader takes
    } else {
        converted = to_grey8(image);
        if (!converted) return {};
        grey = converted->pixels;
    }
    auto texts = decode_qr_grids(image.width, image.height, grey);
    // The first result stands when it holds any code or the picture is no wider than
    // QR_RETRY_WIDTH, even if it is empty.
    if (!texts.empty() || image.width <= QR_RETRY_WIDTH) return texts;

    const std::uint32_t height = scaled_height(image.width, image.height, QR_RETRY_WIDTH);
    const GreyImage smaller =
        resize_grey_triangle(image.width, image.height, grey, QR_RETRY_WIDTH, height);
    // grey may point into converted, so it must not be used past this line; smaller holds its own
    // pixels.
    converted.reset();
    return decode_qr_grids(smaller.width, smaller.height, smaller.pixels);
}

Result<std::vector<std::string>> decode_qr_image_bytes(ByteView file) {
    auto image = decode_image(file);
    if (!image) return std::unexpected(std::move(image.error()));
    return decode_qr_image(image->view());
}

}  // namespace pavon7
