#include "pavon7/image_decode.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gif_builder.hpp"
#include "pavon7/image.hpp"
#include "pavon7/qr.hpp"
#include "qr_test_support.hpp"

namespace pavon7 {
namespace {

using test::read_qr_fixture;
using namespace std::literals;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(ImageFormat, RecognisedFromLeadingBytesOnly) {
    struct Case {
        std::string name;
        Bytes head;
        std::optional<ImageFormat> format;
    };
    const std::vector<Case> cases = {
        {"empty", {}, std::nullopt},
        {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, ImageFormat::Png},
        {"png cut short", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, std::nullopt},
        {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, ImageFormat::Jpeg},
        {"gif89a", bytes_of("GIF89a"), ImageFormat::Gif},
        {"gif87a", bytes_of("GIF87a"), ImageFormat::Gif},
        {"gif88a", bytes_of("GIF88a"), std::nullopt},
        {"webp, any size field", bytes_of("RIFF\xFF\x00\x12\x34WEBPVP8L"sv), ImageFormat::Webp},
        {"riff but not webp", bytes_of("RIFF\x10\x00\x00\x00WAVEfmt "sv), std::nullopt},
        {"tiff big-endian", {0x4D, 0x4D, 0x00, 0x2A}, ImageFormat::Tiff},
        {"tiff little-endian", {0x49, 0x49, 0x2A, 0x00}, ImageFormat::Tiff},
        {"dds", bytes_of("DDS "), ImageFormat::Dds},
        {"bmp, two bytes", bytes_of("BM"), ImageFormat::Bmp},
        {"ico", {0x00, 0x00, 0x01, 0x00}, ImageFormat::Ico},
        {"radiance", bytes_of("#?RADIANCE\n"), ImageFormat::Hdr},
        {"avif",
         {0x00, 0x00, 0x00, 0x1C, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'},
         ImageFormat::Avif},
        {"openexr", {0x76, 0x2F, 0x31, 0x01}, ImageFormat::OpenExr},
        {"qoi", bytes_of("qoif"), ImageFormat::Qoi},
        {"P1", bytes_of("P1"), ImageFormat::Pnm},
        {"P7", bytes_of("P7\n"), ImageFormat::Pnm},
        {"P8", bytes_of("P8"), std::nullopt},
        {"farbfeld", bytes_of("farbfeld"), ImageFormat::Farbfeld},
        {"text", bytes_of("otpauth://totp/x"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sniff_image_format(c.head), c.format) << c.name;
    }
}

std::uint32_t crc32(ByteView bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Appends a PNG chunk with its length and CRC.
void put_chunk(Bytes& png, std::string_view type, ByteView data) {
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    put_be32(png, crc32(ByteView(png).subspan(start)));
}

// A PNG whose header claims the given size and holds no pixel data.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                      std::uint8_t colour_type) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {depth, colour_type, 0, 0, 0});
    put_chunk(png, "IHDR", header);
    return png;
}

Bytes jpeg_header_only(std::uint16_t width, std::uint16_t height) {
    return {0xFF,
            0xD8,
            0xFF,
            0xC0,
            0x00,
            0x11,
            0x08,
            static_cast<std::uint8_t>(height >> 8),
            static_cast<std::uint8_t>(height),
            static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(width),
            0x03,
            0x01,
            0x11,
            0x00,
            0x02,
            0x11,
            0x01,
            0x03,
            0x11,
            0x01};
}

Bytes jpeg_huffman_overflow() {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC4, 0x0F, 0xF3, 0x00};  // DHT of 2 + 1 + 16 + 4080 bytes
    jpeg.insert(jpeg.end(), 16, 255);
    jpeg.insert(jpeg.end(), 16 * 255, 0x01);
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

Bytes gif_header_only(std::uint16_t width, std::uint16_t height) {
    Bytes gif = bytes_of("GIF89a");
    gif.insert(gif.end(), {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                           static_cast<std::uint8_t>(height),
                           static_cast<std::uint8_t>(height >> 8), 0x00, 0x00, 0x00});
    return gif;
}

// A screen without colours and the descriptor of its first frame, whose data ends at once or,
// when `cut`, is missing.
Bytes gif_frame_only(std::uint16_t screen_width, std::uint16_t screen_height,
                     std::array<std::uint16_t, 4> frame, bool cut = false) {
    Bytes gif = gif_header_only(screen_width, screen_height);
    gif.push_back(0x2C);
    for (const std::uint16_t value : frame) {
        gif.insert(gif.end(),
                   {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
    }
    gif.insert(gif.end(), {0x00, 0x08});  // no colour table of its own, LZW code size
    if (!cut) gif.push_back(0x00);
    return gif;
}

Bytes bmp_header_only(std::int32_t width, std::int32_t height, std::uint8_t bits = 24,
                      std::uint32_t pixel_offset = 54) {
    Bytes bmp = bytes_of("BM");
    auto put32 = [&bmp](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put32(0);
    put32(0);
    put32(pixel_offset);
    put32(40);
    put32(static_cast<std::uint32_t>(width));
    put32(static_cast<std::uint32_t>(height));
    bmp.insert(bmp.end(), {1, 0, bits, 0});
    for (int i = 0; i < 6; ++i) put32(0);
    return bmp;
}

Bytes bmp_with_pixels(Bytes bmp, std::size_t pixel_bytes) {
    bmp.insert(bmp.end(), pixel_bytes, 0x01);
    return bmp;
}

// Lossless WebP header: 14 bits width − 1, 14 bits height − 1, alpha, version.
Bytes webp_header_only(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t bits = (width - 1) | ((height - 1) << 14) | (1u << 28);
    Bytes webp = bytes_of("RIFF");
    webp.insert(webp.end(), {22, 0, 0, 0});
    const Bytes tail = bytes_of("WEBPVP8L");
    webp.insert(webp.end(), tail.begin(), tail.end());
    webp.insert(webp.end(), {10, 0, 0, 0, 0x2F});
    for (int i = 0; i < 4; ++i) webp.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    webp.insert(webp.end(), {0, 0, 0, 0, 0});
    return webp;
}

std::string error_of(const Result<DecodedImage>& result) {
    return result ? std::string("(decoded)") : result.error().display();
}

TEST(ImageDecode, FailuresNameTheReason) {
    const std::string prefix = "invalid parameter: can't read the image: ";
    const Bytes png_signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    struct Case {
        std::string name;
        Bytes file;
        std::string expected;  // whole text, or the start of it when it ends in "..."
    };
    const std::vector<Case> cases = {
        {"empty", {}, prefix + "The image format could not be determined"},
        {"text file", bytes_of("not an image at all\n"),
         prefix + "The image format could not be determined"},
        {"tiff", read_qr_fixture("tiff-grey.tif"),
         prefix + "The image format Tiff is not supported"},
        {"netpbm", bytes_of("P6\n1 1\n255\n\x01\x02\x03"),
         prefix + "The image format Pnm is not supported"},
        {"bmp signature alone", bytes_of("BM"), prefix + "BMP decoding failed: ..."},
        {"png signature alone", png_signature, prefix + "PNG decoding failed: ..."},
        {"png without pixels", png_header_only(100, 100, 8, 0),
         prefix + "PNG decoding failed: ..."},
        {"garbage after jpeg signature",
         {0xFF, 0xD8, 0xFF, 0x00, 0x13, 0x37},
         prefix + "JPEG decoding failed: ..."},
        // Huffman code counts adding up past 256 (they overran the tables of the stb decoder).
        {"jpeg huffman counts over 256", jpeg_huffman_overflow(),
         prefix + "JPEG decoding failed: ..."},
        {"garbage after webp signature", bytes_of("RIFF\x04\x00\x00\x00WEBPjunkjunk"sv),
         prefix + "WebP decoding failed: ..."},
        // The budget is held against the header's size before any pixel is decoded: these
        // files hold no pixel data, so only the budget check can name the memory limit.
        {"png 100000 x 100000", png_header_only(100000, 100000, 8, 6),
         prefix + "Memory limit exceeded"},
        {"png rgba exactly at budget", png_header_only(16384, 8192, 8, 6),
         prefix + "PNG decoding failed: ..."},
        {"png rgba one row over", png_header_only(16384, 8193, 8, 6),
         prefix + "Memory limit exceeded"},
        {"png 16-bit rgba at budget", png_header_only(8192, 8192, 16, 6),
         prefix + "PNG decoding failed: ..."},
        {"png 16-bit rgba one row over", png_header_only(8192, 8193, 16, 6),
         prefix + "Memory limit exceeded"},
        {"png grey under budget at 8 bits", png_header_only(23000, 23000, 8, 0),
         prefix + "PNG decoding failed: ..."},
        {"png grey over budget at 16 bits", png_header_only(23000, 23000, 16, 0),
         prefix + "Memory limit exceeded"},
        {"jpeg 65535 x 65535", jpeg_header_only(65535, 65535), prefix + "Memory limit exceeded"},
        // A GIF is decoded as its frame with a margin of its screen around it, and that is what
        // is held against the budget, even where the frame's data is missing.
        {"gif screen 65535 x 65535 without a frame", gif_header_only(65535, 65535),
         prefix + "GIF decoding failed: ..."},
        {"gif frame at budget", gif_frame_only(16384, 8192, {0, 0, 16384, 8192}),
         prefix + "GIF decoding failed: ..."},
        {"gif frame one row over", gif_frame_only(16384, 8193, {0, 0, 16384, 8193}),
         prefix + "Memory limit exceeded"},
        {"gif frame 65535 x 65535 cut", gif_frame_only(65535, 65535, {0, 0, 65535, 65535}, true),
         prefix + "Memory limit exceeded"},
        {"gif frame within budget, with its margin over",
         gif_frame_only(20000, 10000, {1000, 900, 16384, 8192}), prefix + "Memory limit exceeded"},
        {"bmp 100000 x 100000", bmp_header_only(100000, 100000), prefix + "Memory limit exceeded"},
        {"bmp top-down 100000 x 100000", bmp_header_only(100000, -100000),
         prefix + "Memory limit exceeded"},
        {"webp 16383 x 16383", webp_header_only(16383, 16383), prefix + "Memory limit exceeded"},
        // Its pixels start inside the header, so it has no palette: the decoder painted it
        // from memory it had never filled.
        {"bmp palette inside the header", bmp_with_pixels(bmp_header_only(4, 4, 8, 30), 16),
         prefix + "BMP decoding failed: no palette"},
    };
    for (const auto& c : cases) {
        const std::string got = error_of(decode_image(c.file));
        if (c.expected.ends_with("...")) {
            const std::string start = c.expected.substr(0, c.expected.size() - 3);
            EXPECT_TRUE(got.starts_with(start) && got.size() > start.size())
                << c.name << ": " << got;
            EXPECT_EQ(got.find("Memory limit"), std::string::npos) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

TEST(ImageDecode, KeepsTheStoredColourType) {
    struct Case {
        std::string file;
        PixelLayout layout;
        SampleType sample;
        std::uint32_t width;
    };
    const std::vector<Case> cases = {
        {"png-grey8.png", PixelLayout::Grey, SampleType::U8, 180},
        {"png-grey16.png", PixelLayout::Grey, SampleType::U16, 180},
        {"png-grey-alpha16.png", PixelLayout::GreyAlpha, SampleType::U16, 180},
        {"png-rgb16.png", PixelLayout::Rgb, SampleType::U16, 180},
        {"png-rgba8.png", PixelLayout::Rgba, SampleType::U8, 180},
        {"png-rgba16-interlaced.png", PixelLayout::Rgba, SampleType::U16, 180},
        {"png-palette.png", PixelLayout::Rgb, SampleType::U8, 180},
        {"jpeg-grey.jpg", PixelLayout::Grey, SampleType::U8, 180},
        {"jpeg-rgb.jpg", PixelLayout::Rgb, SampleType::U8, 180},
        {"jpeg-cmyk.jpg", PixelLayout::Rgb, SampleType::U8, 180},
        {"gif-palette.gif", PixelLayout::Rgba, SampleType::U8, 180},
        {"bmp-rgb24.bmp", PixelLayout::Rgb, SampleType::U8, 90},
        {"webp-lossless.webp", PixelLayout::Rgb, SampleType::U8, 180},
        {"webp-lossy.webp", PixelLayout::Rgb, SampleType::U8, 180},
    };
    for (const auto& c : cases) {
        const auto image = decode_image(read_qr_fixture(c.file));
        ASSERT_TRUE(image.has_value()) << c.file << ": " << image.error().display();
        EXPECT_EQ(image->layout(), c.layout) << c.file;
        EXPECT_EQ(image->sample(), c.sample) << c.file;
        EXPECT_EQ(image->width(), c.width) << c.file;
        EXPECT_EQ(image->view().data.size(), image->view().byte_size()) << c.file;
    }
}

// The first frame's pixels on the logical screen: what the frame leaves uncovered in the
// background colour, its transparent pixels clear, interlaced rows in their places, and
// LZW data after the last pixel ignored.
TEST(ImageDecode, GifFrameIsPaintedOntoItsScreen) {
    using Rgba = std::array<std::uint8_t, 4>;
    const Rgba dark = {10, 20, 30, 255}, white = {255, 255, 255, 255}, ground = {7, 8, 9, 255},
               clear = {0, 0, 0, 0};
    test::GifSpec framed = test::whole_screen_gif(
        2, 2, {0, 1, 3, 0}, {{10, 20, 30}, {200, 100, 50}, {7, 8, 9}, {255, 255, 255}});
    framed.screen_width = 4;
    framed.screen_height = 3;
    framed.left = 1;
    framed.top = 1;
    framed.background = 2;
    framed.transparent = 1;
    const std::vector<Rgba> framed_pixels = {ground, ground, ground, ground,  //
                                             ground, dark,   clear,  ground,  //
                                             ground, white,  dark,   ground};
    test::GifSpec no_ground = framed;
    no_ground.background = 0;  // the first entry is taken for no background
    std::vector<Rgba> no_ground_pixels = framed_pixels;
    for (auto& pixel : no_ground_pixels) {
        if (pixel == ground) pixel = clear;
    }
    test::GifSpec with_tail = framed;
    with_tail.tail_bytes = 100000;

    test::GifSpec interlaced = test::whole_screen_gif(1, 11, {}, {});
    interlaced.interlaced = true;
    std::vector<Rgba> interlaced_pixels;
    for (std::uint8_t y = 0; y < 11; ++y) {
        interlaced.colours.push_back({static_cast<std::uint8_t>(20 * y), 0, 0});
        interlaced.indices.push_back(y);
        interlaced_pixels.push_back({static_cast<std::uint8_t>(20 * y), 0, 0, 255});
    }

    struct Case {
        std::string name;
        test::GifSpec spec;
        std::vector<Rgba> expected;
    };
    const std::vector<Case> cases = {
        {"frame on a background", framed, framed_pixels},
        {"background index 0", no_ground, no_ground_pixels},
        {"data after the frame", with_tail, framed_pixels},
        {"interlaced", interlaced, interlaced_pixels},
    };
    for (const auto& c : cases) {
        const auto image = decode_image(test::make_gif(c.spec));
        ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error().display();
        const ImageView view = image->view();
        EXPECT_EQ(view.width, c.spec.screen_width) << c.name;
        EXPECT_EQ(view.height, c.spec.screen_height) << c.name;
        ASSERT_EQ(view.layout, PixelLayout::Rgba) << c.name;
        std::vector<Rgba> pixels(view.data.size() / 4);
        std::memcpy(pixels.data(), view.data.data(), view.data.size());
        EXPECT_EQ(pixels, c.expected) << c.name;
    }
}

// Outside its frame a GIF's screen is one flat colour, however large: what is decoded is the
// frame with a margin of that colour around it, a quarter of the frame's shorter side and at
// least 32 pixels, cut at the screen's edges.
TEST(ImageDecode, GifScreenIsDecodedAroundItsFrame) {
    using Rgba = std::array<std::uint8_t, 4>;
    const std::vector<std::array<std::uint8_t, 3>> colours = {
        {0, 0, 0}, {10, 20, 30}, {200, 100, 50}, {7, 8, 9}};
    struct Case {
        std::string name;
        std::uint16_t screen_width, screen_height, left, top, width, height;
        bool interlaced;
        // The frame's place in the picture decoded, and that picture's size.
        std::uint32_t x, y, decoded_width, decoded_height;
    };
    const std::vector<Case> cases = {
        {"1 x 1 at the start of 16384 x 8192", 16384, 8192, 0, 0, 1, 1, false, 0, 0, 33, 33},
        {"1 x 1 at the end of 65535 x 65535", 65535, 65535, 65534, 65534, 1, 1, false, 32, 32, 33,
         33},
        {"60 x 100 inside", 4000, 4000, 1000, 2000, 60, 100, false, 32, 32, 124, 164},
        {"400 x 200 near the top, interlaced", 20000, 10000, 5000, 10, 400, 200, true, 50, 10, 500,
         260},
        {"frame filling its screen", 50, 40, 0, 0, 50, 40, false, 0, 0, 50, 40},
    };
    for (const auto& c : cases) {
        test::GifSpec spec;
        spec.screen_width = c.screen_width;
        spec.screen_height = c.screen_height;
        spec.background = 3;
        spec.colours = colours;
        spec.left = c.left;
        spec.top = c.top;
        spec.width = c.width;
        spec.height = c.height;
        spec.interlaced = c.interlaced;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                spec.indices.push_back(static_cast<std::uint8_t>(1 + (x + 2 * y) % 3));
            }
        }
        const auto image = decode_image(test::make_gif(spec));
        ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error().display();
        const ImageView view = image->view();
        ASSERT_EQ(view.width, c.decoded_width) << c.name;
        ASSERT_EQ(view.height, c.decoded_height) << c.name;
        ASSERT_EQ(view.layout, PixelLayout::Rgba) << c.name;
        ASSERT_EQ(view.data.size(), std::size_t{c.decoded_width} * c.decoded_height * 4) << c.name;
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < view.height; ++y) {
            for (std::uint32_t x = 0; x < view.width; ++x) {
                const bool in_frame =
                    x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                const std::size_t index =
                    in_frame ? 1 + (x - c.x + 2 * (y - c.y)) % 3 : std::size_t{3};
                const auto& colour = colours[index];
                const Rgba expected = {colour[0], colour[1], colour[2], 255};
                Rgba pixel{};
                std::memcpy(pixel.data(), view.data.data() + (std::size_t{y} * view.width + x) * 4,
                            4);
                if (pixel != expected) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u) << c.name;
    }
}

// A file cut anywhere inside its picture fails with the decoder's text, in every format
// (the stb decoder alone would read a cut GIF or BMP as a picture with a blank tail); a cut
// after the picture changes nothing. None crashes or reads past the end (the sanitizer build
// watches).
TEST(ImageDecode, TruncatedFilesFail) {
    const std::vector<std::string> files = {"png-grey8.png",        "png-rgba16-interlaced.png",
                                            "png-palette.png",      "jpeg-rgb.jpg",
                                            "jpeg-progressive.jpg", "jpeg-cmyk.jpg",
                                            "gif-palette.gif",      "bmp-rgb24.bmp",
                                            "bmp-palette.bmp",      "bmp-rgba32.bmp",
                                            "webp-lossless.webp",   "webp-lossy.webp"};
    for (const auto& name : files) {
        const Bytes file = read_qr_fixture(name);
        ASSERT_GT(file.size(), 100u) << name;
        const auto whole = decode_image(file);
        ASSERT_TRUE(whole.has_value()) << name;
        const ByteView whole_pixels = whole->view().data;
        for (const std::size_t length :
             {std::size_t{1}, std::size_t{8}, std::size_t{20}, std::size_t{40}, file.size() / 3,
              file.size() / 2, file.size() * 9 / 10}) {
            const auto image = decode_image(ByteView(file).first(length));
            if (image) {
                // Only chunks after the picture were cut.
                const ByteView pixels = image->view().data;
                EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), whole_pixels.begin(),
                                       whole_pixels.end()))
                    << name << " cut to " << length;
                continue;
            }
            EXPECT_TRUE(
                image.error().display().starts_with("invalid parameter: can't read the image: "))
                << name << " cut to " << length;
        }
    }
}

// Deflate with fixed codes: one literal, then `copies` × (length 258, distance 1).
Bytes deflate_bomb(std::size_t copies) {
    Bytes out;
    std::uint32_t buffer = 0;
    int filled = 0;
    auto put = [&](std::uint32_t value, int count) {  // LSB first
        buffer |= value << filled;
        filled += count;
        while (filled >= 8) {
            out.push_back(static_cast<std::uint8_t>(buffer));
            buffer >>= 8;
            filled -= 8;
        }
    };
    auto put_code = [&](std::uint32_t code, int count) {  // Huffman codes go MSB first
        std::uint32_t reversed = 0;
        for (int i = 0; i < count; ++i) reversed |= ((code >> i) & 1u) << (count - 1 - i);
        put(reversed, count);
    };
    put(1, 1);          // last block
    put(1, 2);          // fixed codes
    put_code(0x30, 8);  // literal 0
    for (std::size_t i = 0; i < copies; ++i) {
        put_code(0xC5, 8);  // length 258
        put_code(0, 5);     // distance 1
    }
    put_code(0, 7);  // end of block
    put(0, 7);
    return out;
}

TEST(ImageDecode, InflateBombCostsNoMoreThanItsPicture) {
    // A 16 × 16 grey PNG whose pixel stream inflates to about 200 MiB.
    Bytes png = png_header_only(16, 16, 8, 0);
    Bytes zlib = {0x78, 0x01};
    const Bytes deflate = deflate_bomb(200u * 1024 * 1024 / 258);
    zlib.insert(zlib.end(), deflate.begin(), deflate.end());
    put_be32(zlib, 0);  // Adler-32, never reached
    put_chunk(png, "IDAT", zlib);
    put_chunk(png, "IEND", {});
    // The pixel data is streamed: the picture's 16 rows are read, the rest never inflated.
    const auto image = decode_image(png);
    ASSERT_TRUE(image.has_value()) << image.error().display();
    EXPECT_EQ(image->view().byte_size(), 256u);
}

// Peak resident set of this process in KiB.
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

struct ChildDecode {
    std::string outcome;  // the error text, or "(decoded)"
    long peak_growth_kib = -1;
};

// The QR path: pictures too large to search whole are decoded straight into a smaller copy.
std::string qr_outcome(ByteView file) {
    const auto texts = decode_qr_image_bytes(file);
    return texts ? std::string("(decoded)") : texts.error().display();
}

std::string decode_outcome(ByteView file) {
    return error_of(decode_image(file));
}

// Decodes in a child process, so that the child's peak resident set is this decode's alone.
ChildDecode decode_in_child(ByteView file, std::string (*decode)(ByteView) = decode_outcome) {
    int fds[2];
    if (pipe(fds) != 0) return {"pipe failed"};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const long before = peak_resident_kib();
        const std::string outcome = decode(file);
        const std::string report = std::to_string(peak_resident_kib() - before) + "\n" + outcome;
        (void)!write(fds[1], report.data(), report.size());
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    const std::size_t newline = report.find('\n');
    if (newline == std::string::npos) return {"child died"};
    return {report.substr(newline + 1), std::stol(report.substr(0, newline))};
}

Bytes read_hostile_image(const std::string& name) {
    std::ifstream in(std::string(PAVON7_TEST_DATA_DIR) + "/hostile-images/" + name,
                     std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Small files whose headers ask for far more than they hold (made by make-hostile-images.py
// in their folder): each is refused before its decoder produces or holds the picture, or read
// at the size of what it holds. Before,
// they cost from 0.3 to 4 GiB and up to 11 s each.
//
// Memory is measured as the growth of the child's peak resident set, which counts what the
// decoder touched: a buffer allocated but never written costs nothing, as on the user's
// machine. AddressSanitizer writes a shadow byte for every 8 bytes allocated, touched or not,
// so under it the bound grows by the shadow of a whole budget-sized picture.
#if defined(__SANITIZE_ADDRESS__)
constexpr long SHADOW_KIB = static_cast<long>(IMAGE_MEMORY_BUDGET / 8 / 1024);
#else
constexpr long SHADOW_KIB = 0;
#endif

TEST(ImageDecode, HostileFilesAreRefusedCheaply) {
    const std::string prefix = "invalid parameter: can't read the image: ";
    const std::string over_budget = prefix + "Memory limit exceeded";
    struct Case {
        std::string file;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // A pointer a row would have cost 4 GiB and 2 GiB.
        {"png-1x536870912-grey.png", prefix + "PNG decoding failed: Not enough image data"},
        {"png-1x268435456-grey.png", prefix + "PNG decoding failed: Not enough image data"},
        // Row bytes × height wraps around at 64 bits.
        {"png-2147437309x1073764994-rgba16.png", over_budget},
        // The decoder's two row buffers would cost twice the picture again.
        {"png-67108864x1-rgba16.png", over_budget},
        {"jpeg-16384x10922-grey-cut-before-eoi.jpg",
         prefix + "JPEG decoding failed: Corrupt JPEG data: premature end of data segment"},
        {"jpeg-16384x10922-grey-cut.jpg",
         prefix + "JPEG decoding failed: Premature end of JPEG file"},
        // Its coefficients would need twice the picture.
        {"jpeg-16384x10922-progressive-cut.jpg", over_budget},
        // Their logical screens were decoded whole, this one a row over the budget and that
        // one the whole of it and searched for seconds: their 1 × 1 frames are all they hold.
        {"gif-screen-16384x8193.gif", "(decoded)"},
        {"gif-screen-16384x8192.gif", "(decoded)"},
        {"bmp-16384x10922-compression-80000000.bmp",
         prefix + "BMP decoding failed: unsupported compression"},
        {"bmp-16384x10922-compression-ffffffff.bmp",
         prefix + "BMP decoding failed: unsupported compression"},
        {"bmp-os2-10000x10000-cut.bmp", prefix + "BMP decoding failed: file is truncated"},
        // Valid: but the decoder holds the whole picture a second time, as 32-bit pixels.
        {"webp-lossless-11000x11000-one-colour.webp", over_budget},
        // Tall and narrow, damaged in the first rows: the reduced copy's weights for every
        // output row cost up to 1.7 GB before the first row was read.
        {"png-4x60000000-grey-cut.png", prefix + "PNG decoding failed: Not enough image data"},
        {"png-3x33554435-grey-alpha-too-far-back.png",
         prefix + "PNG decoding failed: IDAT: invalid distance too far back"},
        {"png-10x4801800-grey-truncated.png", prefix + "PNG decoding failed: file is truncated"},
    };
    // What each one costs in time is measured by `make bench-images`; a hang ends at the
    // suite's time limit.
    for (const auto& c : cases) {
        const Bytes file = read_hostile_image(c.file);
        ASSERT_FALSE(file.empty()) << c.file;
        ASSERT_LT(file.size(), 1024u) << c.file;
        // Decoded whole, and as the QR path reads it.
        for (const auto decode : {decode_outcome, qr_outcome}) {
            const ChildDecode result = decode_in_child(file, decode);
            EXPECT_EQ(result.outcome, c.expected) << c.file;
            EXPECT_GE(result.peak_growth_kib, 0) << c.file;
            EXPECT_LT(result.peak_growth_kib, 16 * 1024 + SHADOW_KIB) << c.file;
        }
    }
}

}  // namespace
}  // namespace pavon7
