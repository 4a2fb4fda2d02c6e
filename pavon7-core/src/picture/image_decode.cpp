#include "pavon7/image_decode.hpp"

#include <fmt/format.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "bmp_bands.hpp"
#include "bmp_layout.hpp"
#include "decoder_budget.hpp"
#include "gif_decoder.hpp"
#include "huge_pages.hpp"
#include "jpeg_decoder.hpp"
#include "pavon7/reduced_image.hpp"
#include "png_decoder.hpp"
#include "stb_decoder.hpp"

namespace pavon7 {

DecodedImage::DecodedImage(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                           SampleType sample, std::uint8_t* pixels, Deleter deleter)
    : width_(width), height_(height), layout_(layout), sample_(sample), pixels_(pixels, deleter) {}

ImageView DecodedImage::view() const {
    ImageView view{width_, height_, layout_, sample_, {}};
    view.data = ByteView(pixels_.get(), static_cast<std::size_t>(view.byte_size()));
    return view;
}

namespace {

TokenError cant_read(std::string_view reason) {
    return invalid_parameter(fmt::format("can't read the image: {}", reason));
}

// What a decoder holds for a picture, in bytes a pixel: the picture itself, and beside it
// buffers of the decoder's own as large as the picture.
struct PixelCost {
    std::uint64_t picture;
    std::uint64_t beside = 0;
};

// The picture against the budget, and all the decoder holds against the budget with its
// workspace, without overflowing.
bool within_budget(std::uint64_t width, std::uint64_t height, PixelCost cost) {
    const std::uint64_t pixels = width * height;  // both below 2^32
    return fits_in(pixels, cost.picture, IMAGE_MEMORY_BUDGET) &&
           fits_in(pixels, cost.picture + cost.beside, IMAGE_MEMORY_BUDGET + DECODER_WORKSPACE);
}

// A GIF's frame is painted onto the part of its logical screen around it: that picture (RGBA)
// is all that is held, beside a row of the frame.
constexpr PixelCost GIF_COST{4};

PixelLayout layout_of_channels(int channels) {
    switch (channels) {
        case 1:
            return PixelLayout::Grey;
        case 2:
            return PixelLayout::GreyAlpha;
        case 3:
            return PixelLayout::Rgb;
        default:
            return PixelLayout::Rgba;
    }
}

using bmp::load_le16;
using bmp::load_le32;

// The stb decoder refuses some huge headers with a vague text of its own, so these headers
// are held against the budget here first, at the least their colour type can cost. True when
// the header is too short to tell; the decoder then explains.
bool header_within_budget(ImageFormat format, ByteView file) {
    switch (format) {
        case ImageFormat::Bmp: {
            if (file.size() < 26) return true;
            if (load_le32(file, 14) == 12) {  // OS/2 header, 16-bit sizes
                return within_budget(load_le16(file, 18), load_le16(file, 20), {3});
            }
            // A negative height marks a top-down bitmap.
            const std::int64_t height = static_cast<std::int32_t>(load_le32(file, 22));
            return within_budget(load_le32(file, 18),
                                 static_cast<std::uint64_t>(height < 0 ? -height : height), {3});
        }
        default:
            return true;
    }
}

// The stb decoder reads past the end of a BMP file as zeros and hands back a picture with its
// tail missing. The checks below find such files before it runs; where a header is too odd to
// tell, the decoder has the last word.

// The decoder handles uncompressed bitmaps and bit fields. It reads the compression field
// as a signed number and takes values from 0x80000000 up for uncompressed, so every other
// value is refused here.
bool bmp_compression_handled(ByteView file) {
    if (file.size() < 34 || load_le32(file, 14) < 40) return true;  // no such field
    const std::uint32_t compression = load_le32(file, 30);
    return compression == 0 || compression == 3;
}

// A bitmap of up to 8 bits a pixel is painted from its palette, which lies between the headers
// and the pixels. When the pixels start inside the headers there is none, and the decoder
// would paint the picture from memory it never filled.
bool bmp_palette_present(ByteView file) {
    if (file.size() < 30) return true;  // the decoder refuses it anyway
    const std::uint32_t header = load_le32(file, 14);
    const std::uint32_t bits = header == 12 ? load_le16(file, 24) : load_le16(file, 28);
    return bits > 8 || std::uint64_t{load_le32(file, 10)} >= std::uint64_t{14} + header;
}

// An uncompressed bitmap must hold its whole pixel array. Run after the header was held
// against the budget, which keeps the products below small.
bool bmp_pixels_complete(ByteView file) {
    if (file.size() < 18) return true;  // the decoder refuses it anyway
    const std::uint32_t header = load_le32(file, 14);
    if (file.size() - 14 < header) return false;
    const auto layout = bmp::read_layout(file);
    if (!layout) return true;  // unknown layout: the decoder refuses it
    const std::uint64_t row = (layout->width * layout->bits + 31) / 32 * 4;
    // The pixels start at the offset the file gives, never inside the header.
    const std::uint64_t start = std::max<std::uint64_t>(load_le32(file, 10), 14 + header);
    return start <= file.size() && row * layout->rows <= file.size() - start;
}

void free_malloced(std::uint8_t* pixels) {
    std::free(pixels);
}

// A decoder's failure: the budget's text when its buffers ran out, else the decoder's own.
TokenError decoding_failure(std::string_view format, const std::string& error) {
    if (error == IMAGE_MEMORY_LIMIT) return cant_read(error);
    return cant_read(fmt::format("{} decoding failed: {}", format, error));
}

// The refusal for what libpng's or libjpeg's wrapper reports, if any.
template <typename Outcome>
std::optional<TokenError> refusal_of(Outcome outcome, std::string_view format,
                                     const std::string& error) {
    if (outcome == Outcome::OverBudget) return cant_read(IMAGE_MEMORY_LIMIT);
    if (outcome == Outcome::Failed) return decoding_failure(format, error);
    return std::nullopt;
}

// JPEG goes to libjpeg-turbo: this stb release overruns its Huffman tables on crafted JPEG
// files, and libjpeg-turbo is several times faster on large photos.
Result<DecodedImage> decode_jpeg(ByteView file) {
    jpeg::Picture picture;
    std::string error;
    const auto decoded = jpeg::decode(file, IMAGE_MEMORY_BUDGET, picture, error);
    if (auto refusal = refusal_of(decoded, "JPEG", error)) return std::unexpected(*refusal);
    return DecodedImage(picture.width, picture.height, layout_of_channels(picture.channels),
                        SampleType::U8, picture.pixels, &free_malloced);
}

// PNG goes to libpng: it streams the pixel data instead of inflating it whole first, and is
// several times faster on large screenshots.
Result<DecodedImage> decode_png(ByteView file) {
    png::Picture picture;
    std::string error;
    const auto decoded = png::decode(file, IMAGE_MEMORY_BUDGET, picture, error);
    if (auto refusal = refusal_of(decoded, "PNG", error)) return std::unexpected(*refusal);
    return DecodedImage(picture.width, picture.height, layout_of_channels(picture.channels),
                        picture.sixteen_bit ? SampleType::U16 : SampleType::U8, picture.pixels,
                        &free_malloced);
}

// The checks made before stb decodes a BMP file, and stb's header of it.
Result<stb::Header> checked_bmp_header(ByteView file) {
    if (!header_within_budget(ImageFormat::Bmp, file)) {
        return std::unexpected(cant_read(IMAGE_MEMORY_LIMIT));
    }
    if (!bmp_compression_handled(file)) {
        return std::unexpected(cant_read("BMP decoding failed: unsupported compression"));
    }
    if (!bmp_palette_present(file)) {
        return std::unexpected(cant_read("BMP decoding failed: no palette"));
    }
    if (!bmp_pixels_complete(file)) {
        return std::unexpected(cant_read("BMP decoding failed: file is truncated"));
    }
    std::string error;
    stb::Header header;
    if (!stb::read_header(file, header, error)) {
        return std::unexpected(cant_read(fmt::format("BMP decoding failed: {}", error)));
    }
    if (!within_budget(header.width, header.height,
                       PixelCost{static_cast<std::uint64_t>(header.channels)})) {
        return std::unexpected(cant_read(IMAGE_MEMORY_LIMIT));
    }
    return header;
}

// The file walked to the end of its first frame, and the part of the screen it decodes to held
// against the budget, before giflib decodes any of it. The budget speaks first, even where the
// frame's data is cut.
Result<gif::Header> checked_gif_header(ByteView file) {
    gif::Header header;
    std::string error;
    const auto outcome = gif::read_header(file, header, error);
    if (header.framed && !within_budget(header.width, header.height, GIF_COST)) {
        return std::unexpected(cant_read(IMAGE_MEMORY_LIMIT));
    }
    switch (outcome) {
        case gif::HeaderOutcome::Read:
            return header;
        case gif::HeaderOutcome::Truncated:
            return std::unexpected(cant_read("GIF decoding failed: file is truncated"));
        case gif::HeaderOutcome::Failed:
            break;
    }
    return std::unexpected(decoding_failure("GIF", error));
}

// GIF goes to giflib, which decodes a frame's pixels and no more: the stb decoder went on
// decoding the data after a full frame, seconds of work a small file could ask for.
Result<DecodedImage> decode_gif(ByteView file) {
    const auto header = checked_gif_header(file);
    if (!header) return std::unexpected(header.error());
    gif::Picture picture;
    std::string error;
    if (!gif::decode(file, *header, picture, error)) {
        return std::unexpected(decoding_failure("GIF", error));
    }
    return DecodedImage(picture.width, picture.height, PixelLayout::Rgba, SampleType::U8,
                        picture.pixels, &free_malloced);
}

// A bitmap read band by band into the whole picture, as the smaller copies read it: both then
// paint a short palette alike.
Result<DecodedImage> decode_bands(stb::BmpBands& bands) {
    const std::size_t row_bytes =
        std::size_t{bands.width()} * static_cast<std::size_t>(bands.channels());
    const std::size_t size = row_bytes * bands.height();
    auto* pixels = static_cast<std::uint8_t*>(std::malloc(size));
    if (pixels == nullptr) return std::unexpected(cant_read(IMAGE_MEMORY_LIMIT));
    DecodedImage image(bands.width(), bands.height(), layout_of_channels(bands.channels()),
                       SampleType::U8, pixels, &free_malloced);
    advise_huge_pages(pixels, size);
    std::string error;
    for (std::uint32_t y = 0; y < bands.height(); ++y) {
        if (!bands.read_row(pixels + row_bytes * y, error)) {
            return std::unexpected(decoding_failure("BMP", error));
        }
    }
    return image;
}

Result<DecodedImage> decode_bmp(ByteView file) {
    const auto header = checked_bmp_header(file);
    if (!header) return std::unexpected(header.error());
    stb::BmpBands bands;
    if (bands.open(file, *header)) return decode_bands(bands);
    std::string error;
    std::uint8_t* pixels = stb::decode(file, *header, error);
    if (pixels == nullptr) return std::unexpected(decoding_failure("BMP", error));
    return DecodedImage(header->width, header->height, layout_of_channels(header->channels),
                        SampleType::U8, pixels, &stb::free_pixels);
}

std::string_view webp_status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "damaged bitstream";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_SUSPENDED:
            return "decoding suspended";
        case VP8_STATUS_USER_ABORT:
            return "decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "file is truncated";
        default:
            return "unknown error";
    }
}

void free_array(std::uint8_t* pixels) {
    delete[] pixels;
}

Result<DecodedImage> decode_webp(ByteView file) {
    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0) {
        return std::unexpected(cant_read("WebP decoding failed: decoder version mismatch"));
    }
    VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &config.input);
    if (status != VP8_STATUS_OK) {
        return std::unexpected(
            cant_read(fmt::format("WebP decoding failed: {}", webp_status_text(status))));
    }
    const auto& features = config.input;
    if (features.width <= 0 || features.height <= 0) {
        return std::unexpected(cant_read("WebP decoding failed: invalid image dimensions"));
    }
    if (features.has_animation != 0) {
        return std::unexpected(
            cant_read("WebP decoding failed: animated WebP files are not supported"));
    }
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    const bool alpha = features.has_alpha != 0;
    const std::size_t channels = alpha ? 4 : 3;
    // Beside the picture the decoder holds a lossless picture whole as 32-bit pixels (its
    // back references may reach anywhere above), and the alpha plane of a lossy one: a byte a
    // pixel, and up to 4 more while that plane is decoded from its lossless stream.
    const bool lossless = features.format == 2;
    const std::uint64_t beside = lossless ? 4 : (alpha ? 5 : 0);
    if (!within_budget(width, height, {channels, beside})) {
        return std::unexpected(cant_read(IMAGE_MEMORY_LIMIT));
    }
    // Decode straight into a buffer we own, sized from the checked header.
    const std::size_t stride = std::size_t{width} * channels;
    const std::size_t size = stride * height;
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[size]);
    advise_huge_pages(pixels.get(), size);
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.get();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = size;
    status = WebPDecode(file.data(), file.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        return std::unexpected(
            cant_read(fmt::format("WebP decoding failed: {}", webp_status_text(status))));
    }
    return DecodedImage(width, height, alpha ? PixelLayout::Rgba : PixelLayout::Rgb, SampleType::U8,
                        pixels.release(), &free_array);
}

// A picture handed out row by row, read into the copy `reduced_size` asks for; nothing
// where it wants the whole picture.
template <typename RowReader>
Result<std::optional<GreyImage>> reduce_rows(RowReader& reader, SampleType sample,
                                             const ReducedSize& reduced_size,
                                             std::string_view format) {
    const PixelLayout layout = layout_of_channels(reader.channels());
    const auto size = reduced_size(ImageView{reader.width(), reader.height(), layout, sample, {}});
    if (!size) return std::nullopt;
    std::string error;
    bool failed = false;
    GreyImage copy = resize_rows_to_grey_triangle(
        reader.width(), reader.height(), layout, sample,
        [&](std::uint8_t* row) {
            failed = !reader.read_row(row, error);
            return !failed;
        },
        size->first, size->second);
    if (failed) {
        if constexpr (requires { reader.over_budget(); }) {
            if (reader.over_budget()) return std::unexpected(cant_read(IMAGE_MEMORY_LIMIT));
        }
        return std::unexpected(decoding_failure(format, error));
    }
    return copy;
}

// The passes that hold every `step`-th pixel of every `step`-th row hold that smaller picture
// whole; the later passes are read through only to meet damage anywhere in the file.
Result<std::optional<GreyImage>> reduce_interlaced_png(png::RowReader& png,
                                                       const ReducedSize& reduced_size) {
    const std::uint32_t width = png.width();
    const std::uint32_t height = png.height();
    const PixelLayout layout = layout_of_channels(png.channels());
    const SampleType sample = png.sixteen_bit() ? SampleType::U16 : SampleType::U8;
    const auto size = reduced_size(ImageView{width, height, layout, sample, {}});
    if (!size) return std::nullopt;
    const std::uint32_t step = interlaced_step(width, height, size->first, size->second);
    const std::uint32_t small_width = (width + step - 1) / step;
    const std::uint32_t small_height = (height + step - 1) / step;
    Bytes small(std::size_t{small_width} * small_height);
    advise_huge_pages(small.data(), small.size());
    Bytes row(std::size_t{width} * channel_count(layout) * sample_bytes(sample));
    Bytes grey(width);
    std::string error;
    for (int index = 0; index < 7; ++index) {
        const png::Pass& pass = png::ADAM7[static_cast<std::size_t>(index)];
        const auto [columns, rows] = png.pass_size(index);
        if (columns == 0) continue;
        const bool kept = pass.x % step == 0 && pass.y % step == 0 && pass.x_step % step == 0 &&
                          pass.y_step % step == 0;
        for (std::uint32_t k = 0; k < rows; ++k) {
            if (!png.read_row(row.data(), error)) {
                return std::unexpected(decoding_failure("PNG", error));
            }
            if (!kept) continue;
            convert_pixels(ImageView{columns, 1, layout, sample, row}, 0, columns, grey.data());
            std::uint8_t* target =
                small.data() + std::size_t{(pass.y + k * pass.y_step) / step} * small_width;
            const std::uint32_t x_step = pass.x_step / step;
            std::uint32_t x = pass.x / step;
            for (std::uint32_t i = 0; i < columns; ++i, x += x_step) target[x] = grey[i];
        }
    }
    return resize_grey_triangle(small_width, small_height, small, size->first, size->second);
}

}  // namespace

std::uint32_t interlaced_step(std::uint32_t width, std::uint32_t height, std::uint32_t new_width,
                              std::uint32_t new_height) {
    const double shrink = std::min(static_cast<double>(width) / std::max(new_width, 1u),
                                   static_cast<double>(height) / std::max(new_height, 1u));
    std::uint32_t step = 2;
    while (step < 8 && 2.0 * (2 * step) <= shrink) step *= 2;
    return step;
}

Result<DecodedImage> decode_image(ByteView file) {
    const auto format = sniff_image_format(file);
    if (!format) return std::unexpected(cant_read(IMAGE_FORMAT_UNKNOWN));
    if (!is_decodable(*format)) {
        return std::unexpected(cant_read(
            fmt::format("The image format {} is not supported", image_format_name(*format))));
    }
    if (*format == ImageFormat::Webp) return decode_webp(file);
    if (*format == ImageFormat::Jpeg) return decode_jpeg(file);
    if (*format == ImageFormat::Png) return decode_png(file);
    if (*format == ImageFormat::Gif) return decode_gif(file);
    return decode_bmp(file);
}

Result<std::optional<GreyImage>> decode_image_reduced(ByteView file,
                                                      const ReducedSize& reduced_size) {
    const auto format = sniff_image_format(file);
    if (format == ImageFormat::Png) {
        png::RowReader png;
        std::string error;
        const auto opened = png.open(file, IMAGE_MEMORY_BUDGET, error);
        if (auto refusal = refusal_of(opened, "PNG", error)) return std::unexpected(*refusal);
        if (png.interlaced()) return reduce_interlaced_png(png, reduced_size);
        return reduce_rows(png, png.sixteen_bit() ? SampleType::U16 : SampleType::U8, reduced_size,
                           "PNG");
    }
    if (format == ImageFormat::Jpeg) {
        jpeg::RowReader jpeg;
        std::string error;
        const auto opened = jpeg.open(file, IMAGE_MEMORY_BUDGET, error);
        if (auto refusal = refusal_of(opened, "JPEG", error)) return std::unexpected(*refusal);
        return reduce_rows(jpeg, SampleType::U8, reduced_size, "JPEG");
    }
    if (format == ImageFormat::Bmp) {
        const auto header = checked_bmp_header(file);
        if (!header) return std::unexpected(header.error());
        stb::BmpBands bmp;
        if (bmp.open(file, *header)) return reduce_rows(bmp, SampleType::U8, reduced_size, "BMP");
        reduced_size(ImageView{header->width,
                               header->height,
                               layout_of_channels(header->channels),
                               SampleType::U8,
                               {}});
        return std::nullopt;
    }
    // Decoded whole, but their size is told from the header all the same.
    if (format == ImageFormat::Gif) {
        if (const auto header = checked_gif_header(file)) {
            reduced_size(
                ImageView{header->width, header->height, PixelLayout::Rgba, SampleType::U8, {}});
        }
    } else if (format == ImageFormat::Webp) {
        WebPBitstreamFeatures features{};
        if (WebPGetFeatures(file.data(), file.size(), &features) == VP8_STATUS_OK &&
            features.width > 0 && features.height > 0) {
            reduced_size(ImageView{static_cast<std::uint32_t>(features.width),
                                   static_cast<std::uint32_t>(features.height),
                                   features.has_alpha != 0 ? PixelLayout::Rgba : PixelLayout::Rgb,
                                   SampleType::U8,
                                   {}});
        }
    }
    return std::nullopt;
}

}  // namespace pavon7
