#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gif_builder.hpp"
#include "pavon7/grey_image.hpp"
#include "pavon7/image.hpp"
#include "pavon7/image_decode.hpp"
#include "pavon7/qr.hpp"
#include "pavon7/reduced_image.hpp"
#include "qr_sheet_pictures.hpp"
#include "qr_test_support.hpp"

namespace pavon7 {
namespace {

using test::FIXTURE_URI;
using test::read_qr_fixture;
using test::SECOND_URI;
using Texts = std::vector<std::string>;

GreyImage grey_fixture(const std::string& name) {
    auto image = decode_image(read_qr_fixture(name));
    EXPECT_TRUE(image.has_value()) << name;
    auto grey = to_grey8(image->view());
    EXPECT_TRUE(grey.has_value()) << name;
    return std::move(*grey);
}

Texts sorted(Result<Texts> texts) {
    EXPECT_TRUE(texts.has_value()) << texts.error().display();
    if (!texts) return {};
    std::sort(texts->begin(), texts->end());
    return *texts;
}

bool no_text(const Result<Texts>& texts) {
    return texts.has_value() && texts->empty();
}

const TokenError TOO_BUSY = invalid_parameter(std::string(QR_PICTURE_TOO_BUSY));

TEST(QrImageBytes, EveryFormatDecodes) {
    const std::vector<std::string> files = {"png-grey8.png",        "png-grey16.png",
                                            "png-grey-alpha16.png", "png-rgb8.png",
                                            "png-rgba8.png",        "png-rgb16.png",
                                            "png-rgba16.png",       "png-rgba16-interlaced.png",
                                            "png-palette.png",      "png-named.jpg",
                                            "jpeg-rgb.jpg",         "jpeg-grey.jpg",
                                            "jpeg-progressive.jpg", "jpeg-cmyk.jpg",
                                            "gif-palette.gif",      "bmp-rgb24.bmp",
                                            "bmp-rgba32.bmp",       "bmp-palette.bmp",
                                            "webp-lossless.webp",   "webp-lossless-alpha.webp",
                                            "webp-lossy.webp"};
    for (const auto& file : files) {
        const auto texts = decode_qr_image_bytes(read_qr_fixture(file));
        ASSERT_TRUE(texts.has_value()) << file << ": " << texts.error().display();
        EXPECT_EQ(*texts, Texts{FIXTURE_URI}) << file;
    }
}

TEST(QrImageBytes, PayloadsAreTakenAsRawUtf8) {
    struct Case {
        std::string file;
        Texts expected;
    };
    const std::vector<Case> cases = {
        {"latin1.png", {}},  // "café" in Latin-1 is not UTF-8
        {"latin1-and-utf8.png", {FIXTURE_URI}},
        {"utf8-accented.png",
         {"otpauth://totp/Caf\xC3\xA9:al\xC3\xAF"
          "ce?secret=JBSWY3DPEHPK3PXP"}},
        {"no-code.png", {}},
    };
    for (const auto& c : cases) {
        const auto texts = decode_qr_image_bytes(read_qr_fixture(c.file));
        ASSERT_TRUE(texts.has_value()) << c.file;
        EXPECT_EQ(*texts, c.expected) << c.file;
    }
}

// Codes that the plain search misses and one of the harder searches reads, in files and in
// raw grey frames alike.
TEST(QrGrids, HarderSearchesReadWhatThePlainOneMisses) {
    for (const std::string file : {"faint-print.png", "speckled.png", "light-on-dark.png"}) {
        const auto texts = decode_qr_image_bytes(read_qr_fixture(file));
        ASSERT_TRUE(texts.has_value()) << file;
        EXPECT_EQ(*texts, Texts{FIXTURE_URI}) << file;
        const GreyImage grey = grey_fixture(file);
        EXPECT_EQ(decode_qr_grids(grey.width, grey.height, grey.pixels), Texts{FIXTURE_URI})
            << file;
    }
}

// Codes that only the last search, with the second reader, takes: paper bent in waves, and
// a public photo of a code at a steep slant.
TEST(QrGrids, LastSearchReadsBentAndSlantedCodes) {
    const GreyImage bent = grey_fixture("bent.png");
    EXPECT_EQ(decode_qr_grids(bent.width, bent.height, bent.pixels), Texts{FIXTURE_URI});

    const std::string sample = std::string(PAVON7_QR_SAMPLES_DIR) + "/qrcode-3/22";
    std::ifstream payload(sample + ".txt", std::ios::binary);
    std::ostringstream expected;
    expected << payload.rdbuf();
    const auto texts = decode_qr_image_file(sample + ".webp");
    ASSERT_TRUE(texts.has_value()) << texts.error().display();
    EXPECT_EQ(*texts, Texts{expected.str()});
}

// The desktop program decodes camera frames on a pool of threads.
TEST(QrGrids, LastSearchRunsOnSeveralThreadsAtOnce) {
    const GreyImage bent = grey_fixture("bent.png");
    std::vector<std::thread> threads;
    std::vector<Texts> results(4 * 5);
    for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < 5; ++i) {
                results[t * 5 + i] =
                    decode_qr_grids(bent.width, bent.height, bent.pixels).value_or(Texts{});
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& texts : results) EXPECT_EQ(texts, Texts{FIXTURE_URI});
}

// Finder patterns side by side, each 7 modules and a light one between: a picture a few KB
// in a file that kept the reader busy for minutes to hours, as it tries every three of them
// as a code's corners. It is refused as too busy, at once (the test's time limit would stop
// the old search).
TEST(QrGrids, PictureTiledWithFinderPatternsHoldsNoCode) {
    for (const std::uint32_t module : {1u, 3u, 6u}) {
        GreyImage tiled{1600, 1600, Bytes(std::size_t{1600} * 1600)};
        for (std::uint32_t y = 0; y < tiled.height; ++y) {
            for (std::uint32_t x = 0; x < tiled.width; ++x) {
                const int cx = static_cast<int>(x / module % 8);
                const int cy = static_cast<int>(y / module % 8);
                const int ring = std::max(std::abs(cx - 3), std::abs(cy - 3));
                const bool dark = cx < 7 && cy < 7 && (ring == 3 || ring <= 1);
                tiled.pixels[std::size_t{y} * tiled.width + x] = dark ? 0 : 255;
            }
        }
        EXPECT_EQ(decode_qr_grids(tiled.width, tiled.height, tiled.pixels),
                  std::unexpected(TOO_BUSY))
            << module;
    }
}

// Finder patterns by the hundred or thousand, with modules of 1 to 3 pixels, placed where a
// count that read sampled rows and blurred half-size copies did not see them
// (bench/make-qr-adversarial.py --small): each kept the reader busy for seconds to minutes, the
// densest for longer than the test's time limit. Then patterns as uneven as the reader takes
// but a count with tighter tolerances did not (--missed): thick dark rings with thin light
// ones, the centre off to one side, stretched and squashed; each kept it busy for 10 s to
// 100 s. The count sees each of them now, and refuses it before the reader starts.
TEST(QrGrids, PatternsPlacedToSlipPastTheCountAreRefusedAsBusy) {
    for (const std::string name :
         {"dodge-400x400-m1-1024.png", "dodge-400x400-m1-dense.png", "dodge-800x800-m2-512.png",
          "dodge-800x800-m3-dense.png", "missed-ink-spread-m3-1600x1600.png",
          "missed-centre-aside-m3-1600x1600.png", "missed-tall-m2-1200x1200.png",
          "missed-flat-m3-1200x1200.png"}) {
        std::ifstream in(std::string(PAVON7_TEST_DATA_DIR) + "/qr-busy/" + name, std::ios::binary);
        const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(decode_qr_image_bytes(file), std::unexpected(TOO_BUSY)) << name;
    }
}

TEST(QrGrids, SeveralCodesAndDamagedOnes) {
    const GreyImage two = grey_fixture("two-codes.png");
    EXPECT_EQ(sorted(decode_qr_grids(two.width, two.height, two.pixels)),
              sorted(Texts{FIXTURE_URI, SECOND_URI}));
    const GreyImage damaged = grey_fixture("two-codes-one-damaged.png");
    EXPECT_EQ(decode_qr_grids(damaged.width, damaged.height, damaged.pixels), Texts{FIXTURE_URI});
}

// Sheets of codes, as export screens and printed backup pages show them: the finder patterns of
// neighbours line up as well as a code's own, and the reader spent them on corners of no code.
// Every code is read, each once.
TEST(QrGrids, EveryCodeOfASheetIsReadOnce) {
    struct Case {
        int columns;
        int rows;
        int module;
        int gap;
    };
    for (const Case c :
         {Case{2, 2, 4, 40}, Case{4, 4, 4, 40}, Case{5, 5, 4, 40}, Case{5, 5, 3, 24}}) {
        const GreyImage sheet = test::code_sheet(c.columns, c.rows, c.module, c.gap);
        Texts expected;
        for (int i = 0; i < c.columns * c.rows; ++i) expected.push_back(test::sheet_uri(i));
        EXPECT_EQ(sorted(decode_qr_grids(sheet.width, sheet.height, sheet.pixels)),
                  sorted(expected))
            << c.columns << " x " << c.rows;
    }
    // The same account printed twice is two codes; one symbol is one text.
    GreyImage twice{400, 200, Bytes(std::size_t{400} * 200, 255)};
    test::draw_code(twice, FIXTURE_URI, 20, 20, 4);
    test::draw_code(twice, FIXTURE_URI, 220, 20, 4);
    EXPECT_EQ(decode_qr_grids(twice.width, twice.height, twice.pixels),
              (Texts{FIXTURE_URI, FIXTURE_URI}));
}

// Selected radio buttons (a dark ring, a light gap and a dark dot) look like finder patterns:
// a form of 200 of them beside a clear code is read, not refused as busy.
TEST(QrGrids, FormOfRadioButtonsBesideACodeIsRead) {
    const GreyImage form = test::radio_form(200, FIXTURE_URI, 5);
    EXPECT_EQ(decode_qr_grids(form.width, form.height, form.pixels), Texts{FIXTURE_URI});
}

TEST(QrGrids, SizeAndBufferRules) {
    const GreyImage grey = grey_fixture("png-grey8.png");
    const std::uint32_t w = grey.width;
    const std::uint32_t h = grey.height;
    Bytes longer = grey.pixels;
    longer.insert(longer.end(), 5000, 0x00);
    // Exactly one byte short, in a buffer of its own so the sanitizer catches a read past it.
    const Bytes short_by_one(grey.pixels.begin(), grey.pixels.end() - 1);
    struct Case {
        std::string name;
        std::uint32_t width;
        std::uint32_t height;
        ByteView pixels;
        Texts expected;
    };
    const std::vector<Case> cases = {
        {"exact", w, h, grey.pixels, {FIXTURE_URI}},
        {"longer buffer, extra bytes ignored", w, h, longer, {FIXTURE_URI}},
        {"one byte short", w, h, short_by_one, {}},
        {"width 0", 0, h, grey.pixels, {}},
        {"height 0", w, 0, grey.pixels, {}},
        {"product beyond 32 bits", 0x10000, 0x10000, grey.pixels, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_qr_grids(c.width, c.height, c.pixels), c.expected) << c.name;
    }
}

TEST(GreyConversion, Bt709LumaOfEveryLayout) {
    auto u16 = [](std::initializer_list<std::uint16_t> samples) {
        Bytes out(samples.size() * 2);
        std::memcpy(out.data(), std::data(samples), out.size());
        return out;
    };
    auto f32 = [](std::initializer_list<float> samples) {
        Bytes out(samples.size() * 4);
        std::memcpy(out.data(), std::data(samples), out.size());
        return out;
    };
    struct Case {
        std::string name;
        PixelLayout layout;
        SampleType sample;
        Bytes data;  // 3 pixels
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"rgb weights",
         PixelLayout::Rgb,
         SampleType::U8,
         {255, 0, 0, 0, 255, 0, 0, 0, 255},
         {54, 182, 18}},
        {"bgra order",
         PixelLayout::Bgra,
         SampleType::U8,
         {0, 0, 255, 0, 0, 255, 0, 7, 255, 0, 0, 9},
         {54, 182, 18}},
        {"alpha ignored",
         PixelLayout::Rgba,
         SampleType::U8,
         {10, 10, 10, 0, 200, 200, 200, 255, 0, 0, 0, 128},
         {10, 200, 0}},
        {"grey alpha",
         PixelLayout::GreyAlpha,
         SampleType::U8,
         {7, 0, 250, 1, 128, 255},
         {7, 250, 128}},
        {"16-bit grey rounds",
         PixelLayout::Grey,
         SampleType::U16,
         u16({0, 65535, 32896}),
         {0, 255, 128}},
        {"16-bit rgb",
         PixelLayout::Rgb,
         SampleType::U16,
         u16({65535, 0, 0, 0, 65535, 0, 257 * 10, 257 * 10, 257 * 10}),
         {54, 182, 10}},
        {"float clamps",
         PixelLayout::Grey,
         SampleType::F32,
         f32({-1.0f, 2.0f, 0.5f}),
         {0, 255, 128}},
        {"float nan is black",
         PixelLayout::GreyAlpha,
         SampleType::F32,
         f32({std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f, 0.0f, 0.0f, 1.0f}),
         {0, 255, 0}},
    };
    for (const auto& c : cases) {
        const ImageView view{3, 1, c.layout, c.sample, c.data};
        const auto grey = to_grey8(view);
        ASSERT_TRUE(grey.has_value()) << c.name;
        EXPECT_EQ(grey->pixels, c.expected) << c.name;
        const ImageView short_view{3, 1, c.layout, c.sample,
                                   ByteView(c.data).first(c.data.size() - 1)};
        EXPECT_FALSE(to_grey8(short_view).has_value()) << c.name;
        // 2^31 × 2^31 pixels of 4 bytes or more: a byte count that wraps to 0 in 64 bits.
        const ImageView absurd{0x80000000, 0x80000000, c.layout, c.sample, c.data};
        EXPECT_FALSE(to_grey8(absurd).has_value()) << c.name;
        EXPECT_TRUE(no_text(decode_qr_image(absurd))) << c.name;
    }
}

TEST(Resize, HeightAtTheRetryWidthIsTruncated) {
    struct Case {
        std::uint32_t width, height, expected;
    };
    for (const auto& c : std::vector<Case>{
             {3000, 2000, 1066}, {4000, 3000, 1200}, {5000, 2, 0}, {3200, 1800, 900}}) {
        EXPECT_EQ(scaled_height(c.width, c.height, QR_RETRY_WIDTH), c.expected)
            << c.width << "x" << c.height;
    }
}

TEST(Resize, TriangleKernelWidensWhenShrinking) {
    struct Case {
        std::string name;
        std::uint32_t width, height;
        Bytes pixels;
        std::uint32_t new_width, new_height;
        Bytes expected;
    };
    Bytes pattern_9x7(9 * 7);
    for (std::size_t i = 0; i < pattern_9x7.size(); ++i)
        pattern_9x7[i] = static_cast<std::uint8_t>((i * 37 + i * i * 11) % 256);
    const std::vector<Case> cases = {
        // Ratio 2: the kernel spans two source pixels each side; weights are renormalised
        // where it leaves the picture.
        {"row halved", 4, 1, {0, 100, 200, 255}, 2, 1, {71, 209}},
        {"column halved", 1, 4, {0, 100, 200, 255}, 1, 2, {71, 209}},
        {"flat stays flat", 5, 3, Bytes(15, 77), 2, 2, {77, 77, 77, 77}},
        {"same size is identity", 3, 1, {1, 128, 254}, 3, 1, {1, 128, 254}},
        {"to zero rows", 5, 2, Bytes(10, 9), 2, 0, {}},
        // Both passes on one picture: each output row is the vertical mix of its source rows,
        // then the horizontal mix of that.
        {"both axes shrink",
         9,
         7,
         pattern_9x7,
         4,
         3,
         {117, 163, 121, 141, 119, 137, 130, 154, 147, 191, 112, 126}},
        {"one axis grows, one shrinks", 9, 7, pattern_9x7, 12, 3, {114, 113, 120, 145, 218, 145,
                                                                   105, 127, 139, 97,  128, 223,
                                                                   129, 125, 112, 101, 141, 167,
                                                                   147, 101, 134, 143, 156, 173,
                                                                   115, 141, 167, 191, 228, 176,
                                                                   122, 90,  94,  147, 142, 82}},
    };
    for (const auto& c : cases) {
        const GreyImage out =
            resize_grey_triangle(c.width, c.height, c.pixels, c.new_width, c.new_height);
        EXPECT_EQ(out.pixels, c.expected) << c.name;
    }
}

// The copy made row by row from a picture of any layout is the copy of its grey conversion.
TEST(Resize, FromAnyLayoutAsFromItsGreyCopy) {
    constexpr std::uint32_t WIDTH = 37, HEIGHT = 29;
    for (const PixelLayout layout : {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Rgb,
                                     PixelLayout::Rgba, PixelLayout::Bgra}) {
        for (const SampleType sample : {SampleType::U8, SampleType::U16}) {
            Bytes data(std::size_t{WIDTH} * HEIGHT * channel_count(layout) * sample_bytes(sample));
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<std::uint8_t>((i * 131 + i / 7 * 17) % 256);
            const ImageView view{WIDTH, HEIGHT, layout, sample, data};
            const auto grey = to_grey8(view);
            ASSERT_TRUE(grey.has_value());
            for (const auto& [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                     {5, 3}, {12, 11}, {37, 29}, {50, 40}}) {
                const GreyImage expected =
                    resize_grey_triangle(WIDTH, HEIGHT, grey->pixels, width, height);
                const GreyImage copy = resize_to_grey_triangle(view, width, height);
                EXPECT_EQ(copy.pixels, expected.pixels)
                    << static_cast<int>(layout) << " " << static_cast<int>(sample) << " " << width
                    << "x" << height;
            }
        }
    }
}

TEST(Resize, DecodedRowByRowAsFromTheWholePicture) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    for (const std::string name :
         {"png-grey8.png", "png-grey16.png", "png-grey-alpha16.png", "png-rgb8.png",
          "png-rgb16.png", "png-rgba16.png", "png-palette.png", "two-codes.png", "jpeg-grey.jpg",
          "jpeg-rgb.jpg", "jpeg-cmyk.jpg", "jpeg-progressive.jpg"}) {
        const Bytes file = read_qr_fixture(name);
        const auto whole = decode_image(file);
        ASSERT_TRUE(whole.has_value()) << name;
        for (const Size& size : {Size{97, 61}, Size{whole->view().width, 13}, Size{0, 0}}) {
            const auto reduced =
                decode_image_reduced(file, [&](const ImageView& header) -> std::optional<Size> {
                    EXPECT_EQ(header.width, whole->view().width);
                    EXPECT_EQ(header.height, whole->view().height);
                    EXPECT_EQ(header.layout, whole->view().layout);
                    EXPECT_EQ(header.sample, whole->view().sample);
                    return size;
                });
            ASSERT_TRUE(reduced.has_value()) << name << " " << reduced.error().display();
            ASSERT_TRUE(reduced->has_value()) << name;
            const GreyImage expected =
                resize_to_grey_triangle(whole->view(), size.first, size.second);
            EXPECT_EQ((*reduced)->pixels, expected.pixels) << name << " " << size.first;
        }
    }
}

// An uncompressed bitmap as a test writes it: header of `header_size` bytes (12 is the OS/2
// layout), then `masks` (bit fields), a palette of `palette` entries and rows of arbitrary bytes.
struct BitmapLayout {
    const char* name;
    std::uint16_t bits;
    std::uint32_t header_size = 40;
    bool top_down = false;
    std::uint32_t palette = 0;
    std::vector<std::uint32_t> masks = {};
};

Bytes bitmap(const BitmapLayout& layout, std::uint32_t width, std::uint32_t height) {
    Bytes bmp = {'B', 'M'};
    const auto put = [&bmp](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bmp.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const std::uint32_t entry = layout.header_size == 12 ? 3 : 4;
    const auto offset = static_cast<std::uint32_t>(
        14 + layout.header_size + 4 * layout.masks.size() + entry * layout.palette);
    put(0, 4);
    put(0, 4);
    put(offset, 4);
    put(layout.header_size, 4);
    if (layout.header_size == 12) {
        put(width, 2);
        put(height, 2);
        put(1, 2);
        put(layout.bits, 2);
    } else {
        put(width, 4);
        put(layout.top_down ? 0u - height : height, 4);
        put(1, 2);
        put(layout.bits, 2);
        put(layout.masks.empty() ? 0 : 3, 4);
        while (bmp.size() < 14 + layout.header_size) bmp.push_back(0);
        for (const std::uint32_t mask : layout.masks) put(mask, 4);
    }
    for (std::uint32_t i = 0; i < layout.palette * entry; ++i)
        bmp.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    const std::size_t row_bytes = (std::size_t{width} * layout.bits + 31) / 32 * 4;
    for (std::size_t i = 0; i < row_bytes * height; ++i) {
        // Palettes are full, so any index is one of their entries.
        bmp.push_back(static_cast<std::uint8_t>((i * 131 + i / row_bytes * 29) % 251));
    }
    return bmp;
}

// Bitmaps are read band by band (about 4 MiB of rows each): the tall ones, in each row order
// and header layout, take several; the other layouts fit one band.
TEST(Resize, BitmapsDecodedBandByBandAsWhole) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    struct Case {
        BitmapLayout layout;
        std::uint32_t width;
        std::uint32_t height;
    };
    const std::vector<Case> cases = {
        {{"24-bit", 24}, 1999, 1501},
        {{"24-bit top-down", 24, 40, true}, 1999, 1501},
        {{"OS/2 8-bit palette", 8, 12, false, 256}, 1999, 1501},
        {{"32-bit", 32}, 301, 203},
        {{"32-bit bit fields, top-down", 32, 40, true, 0, {0xff, 0xff00, 0xff0000}}, 301, 203},
        {{"16-bit", 16}, 301, 203},
        {{"16-bit bit fields 565", 16, 40, false, 0, {0xf800, 0x7e0, 0x1f}}, 301, 203},
        {{"8-bit palette", 8, 40, false, 256}, 301, 203},
        {{"4-bit palette, V5 header", 4, 124, false, 16}, 301, 203},
        {{"1-bit palette, top-down", 1, 40, true, 2}, 301, 203},
        {{"OS/2 24-bit", 24, 12}, 301, 203},
    };
    for (const auto& [layout, width, height] : cases) {
        const Bytes file = bitmap(layout, width, height);
        const auto whole = decode_image(file);
        ASSERT_TRUE(whole.has_value()) << layout.name << " " << whole.error().display();
        for (const Size& size : {Size{211, 173}, Size{width, 7}}) {
            const auto reduced =
                decode_image_reduced(file, [&](const ImageView&) { return std::optional{size}; });
            ASSERT_TRUE(reduced.has_value()) << layout.name << " " << reduced.error().display();
            ASSERT_TRUE(reduced->has_value()) << layout.name;
            EXPECT_EQ((*reduced)->pixels,
                      resize_to_grey_triangle(whole->view(), size.first, size.second).pixels)
                << layout.name << " " << size.first;
        }
    }
    // stb's refusal of bad bit fields comes from the first band as from the whole picture.
    const Bytes bad_masks = bitmap({"no red", 32, 40, false, 0, {0, 0xff00, 0xff}}, 64, 64);
    const auto whole = decode_image(bad_masks);
    ASSERT_FALSE(whole.has_value());
    const auto reduced = decode_image_reduced(bad_masks, [](const ImageView&) {
        return std::optional{Size{8, 8}};
    });
    ASSERT_FALSE(reduced.has_value());
    EXPECT_EQ(reduced.error().display(), whole.error().display());
}

// An index past a short palette is black, whether the bitmap is decoded whole or for a smaller
// copy, rather than whatever the decoder's stack held.
TEST(BitmapPalette, IndicesPastAShortPaletteAreBlack) {
    struct Case {
        BitmapLayout layout;
        std::uint32_t counted;  // entries the decoder counts
        std::size_t entry;      // bytes an entry
    };
    // The decoder counts four entries fewer than the old 12-byte header's offset implies.
    const std::vector<Case> cases = {{{"8-bit, 3 entries", 8, 40, false, 3}, 3, 4},
                                     {{"OS/2 8-bit, 10 entries", 8, 12, false, 10}, 6, 3}};
    for (const auto& [layout, counted, entry] : cases) {
        const Bytes file = bitmap(layout, 64, 48);
        const auto image = decode_image(file);
        ASSERT_TRUE(image.has_value()) << layout.name << " " << image.error().display();
        const ImageView view = image->view();
        ASSERT_EQ(view.layout, PixelLayout::Rgb) << layout.name;
        const std::size_t palette_at = 14 + layout.header_size;
        const std::size_t pixels_at = palette_at + entry * layout.palette;
        const std::size_t row_bytes = 64;  // 64 pixels of a byte, no padding; stored bottom-up
        std::size_t past = 0;
        for (std::uint32_t y = 0; y < 48; ++y) {
            for (std::uint32_t x = 0; x < 64; ++x) {
                const std::uint8_t index = file[pixels_at + (47 - y) * row_bytes + x];
                const std::uint8_t* rgb = view.data.data() + (std::size_t{y} * 64 + x) * 3;
                std::array<std::uint8_t, 3> expected{};
                if (index < counted) {
                    const std::uint8_t* bgr = file.data() + palette_at + index * entry;
                    expected = {bgr[2], bgr[1], bgr[0]};
                } else {
                    ++past;
                }
                ASSERT_EQ((std::array<std::uint8_t, 3>{rgb[0], rgb[1], rgb[2]}), expected)
                    << layout.name << " at " << x << "," << y << " index " << int{index};
            }
        }
        EXPECT_GT(past, 1000u) << layout.name;
    }
}

// A picture that fails early (damaged data under a header of the largest size) costs only the
// rows before the damage: resizing the rest as blank would take minutes.
TEST(Resize, RowsStopAtTheFirstFailure) {
    constexpr std::uint32_t WIDTH = 1u << 16, HEIGHT = 1u << 20;
    int calls = 0;
    const GreyImage copy = resize_rows_to_grey_triangle(
        WIDTH, HEIGHT, PixelLayout::Grey, SampleType::U8,
        [&](std::uint8_t* row) {
            std::fill_n(row, WIDTH, std::uint8_t{0x80});
            return ++calls < 3;
        },
        100, 1600);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(copy.width, 100u);
}

// Every `step`-th pixel of every `step`-th row, from the first.
GreyImage every_nth(const GreyImage& grey, std::uint32_t step) {
    GreyImage out{(grey.width + step - 1) / step, (grey.height + step - 1) / step, {}};
    for (std::uint32_t y = 0; y < grey.height; y += step) {
        for (std::uint32_t x = 0; x < grey.width; x += step) {
            out.pixels.push_back(grey.pixels[std::size_t{y} * grey.width + x]);
        }
    }
    return out;
}

// An interlaced PNG is reduced from the pixels of its early passes: every 2nd, 4th or 8th
// pixel of every such row, as far as the shrink allows.
TEST(Resize, InterlacedPngFromItsEarlyPasses) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    struct Case {
        std::string file;
        Size size;
        std::uint32_t step;
    };
    const std::vector<Case> cases = {
        {"png-rgba16-interlaced.png", {97, 61}, 2},  // 180 × 180, every pass full
        {"png-rgba16-interlaced.png", {22, 22}, 4},
        {"png-rgba16-interlaced.png", {11, 9}, 8},
        {"png-rgba16-interlaced.png", {180, 7}, 2},
        {"png-grey8-interlaced-37x29.png", {4, 3}, 4},
        {"png-grey8-interlaced-37x29.png", {2, 1}, 8},
        {"png-grey8-interlaced-3x3.png", {2, 2}, 2},  // passes without pixels
    };
    for (const auto& [name, size, step] : cases) {
        const Bytes file = read_qr_fixture(name);
        const auto whole = decode_image(file);
        ASSERT_TRUE(whole.has_value()) << name;
        const auto view = whole->view();
        EXPECT_EQ(interlaced_step(view.width, view.height, size.first, size.second), step);
        const auto reduced =
            decode_image_reduced(file, [&](const ImageView&) { return std::optional{size}; });
        ASSERT_TRUE(reduced.has_value()) << name << " " << reduced.error().display();
        ASSERT_TRUE(reduced->has_value()) << name;
        const GreyImage kept = every_nth(*to_grey8(view), step);
        EXPECT_EQ((*reduced)->pixels, resize_grey_triangle(kept.width, kept.height, kept.pixels,
                                                           size.first, size.second)
                                          .pixels)
            << name << " " << size.first;
    }
    // Damage in the last passes is met, with the refusal of the whole picture.
    const Bytes file = read_qr_fixture("png-rgba16-interlaced.png");
    const Bytes cut(file.begin(), file.end() - 200);
    const auto whole = decode_image(cut);
    ASSERT_FALSE(whole.has_value());
    const auto reduced = decode_image_reduced(cut, [](const ImageView&) {
        return std::optional{std::pair<std::uint32_t, std::uint32_t>{11, 9}};
    });
    ASSERT_FALSE(reduced.has_value());
    EXPECT_EQ(reduced.error().display(), whole.error().display());
}

TEST(Resize, DecodedRowByRowOnlyWhereWantedAndWithTheSameRefusals) {
    const auto wanted = [](const ImageView&) {
        return std::optional{std::pair<std::uint32_t, std::uint32_t>{40, 40}};
    };
    // Not row by row: the whole picture is decoded instead.
    for (const std::string name : {"gif-palette.gif", "webp-lossy.webp"}) {
        const auto reduced = decode_image_reduced(read_qr_fixture(name), wanted);
        ASSERT_TRUE(reduced.has_value()) << name;
        EXPECT_FALSE(reduced->has_value()) << name;
    }
    const auto unwanted = decode_image_reduced(
        read_qr_fixture("png-rgb8.png"),
        [](const ImageView&) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
            return std::nullopt;
        });
    ASSERT_TRUE(unwanted.has_value());
    EXPECT_FALSE(unwanted->has_value());

    // Damaged pixel data, near the top or in the last rows, and a picture over the budget.
    Bytes file = read_qr_fixture("png-rgb8.png");
    std::vector<Bytes> damaged = {Bytes(file.begin(), file.begin() + 120),
                                  Bytes(file.begin(), file.begin() + 1300)};
    Bytes huge = file;
    huge[16] = 0x7f;  // width far beyond the budget (the header's checksum is then wrong too)
    damaged.push_back(huge);
    for (const std::string name : {"jpeg-rgb.jpg", "jpeg-progressive.jpg"}) {
        const Bytes jpeg = read_qr_fixture(name);
        damaged.emplace_back(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
        damaged.emplace_back(jpeg.begin(), jpeg.end() - 40);
        // The frame header's sides raised to 65000 × 65000.
        Bytes wide = jpeg;
        for (std::size_t at = 2; at + 9 < wide.size(); ++at) {
            if (wide[at] == 0xFF && (wide[at + 1] == 0xC0 || wide[at + 1] == 0xC2)) {
                for (const std::size_t side : {at + 5, at + 7}) {
                    wide[side] = 0xFD;
                    wide[side + 1] = 0xE8;
                }
                break;
            }
        }
        damaged.push_back(wide);
    }
    for (const Bytes& bad : damaged) {
        const auto whole = decode_image(bad);
        ASSERT_FALSE(whole.has_value());
        const auto reduced = decode_image_reduced(bad, wanted);
        ASSERT_FALSE(reduced.has_value());
        EXPECT_EQ(reduced.error().display(), whole.error().display());
    }
}

}  // namespace
}  // namespace pavon7

namespace pavon7 {
namespace {

TEST(QrImageFile, ReadsByContentAndNamesFileErrors) {
    const std::string named_jpg = test::qr_fixture_path("png-named.jpg");
    const auto texts = decode_qr_image_file(named_jpg);
    ASSERT_TRUE(texts.has_value()) << texts.error().display();
    EXPECT_EQ(*texts, Texts{FIXTURE_URI});

    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/nonexistent/qr.png",
         "invalid parameter: can't open /nonexistent/qr.png: No such file or directory"},
        {PAVON7_TEST_DATA_DIR,
         std::string("invalid parameter: can't open ") + PAVON7_TEST_DATA_DIR + ": Is a directory"},
        {test::qr_fixture_path("tiff-grey.tif"),
         "invalid parameter: can't read the image: The image format Tiff is not supported"},
    };
    for (const auto& c : cases) {
        const auto result = decode_qr_image_file(c.path);
        ASSERT_FALSE(result.has_value()) << c.path;
        EXPECT_EQ(result.error().display(), c.expected);
    }
}

// A picture too large to search whole is searched on a smaller copy; its pixels as a grey
// frame are not searched at all.
TEST(QrImage, PicturesTooLargeToSearchWholeAreSearchedOnASmallerCopy) {
    const GreyImage code = grey_fixture("png-grey8.png");  // 4 pixels a module
    constexpr std::uint32_t WIDTH = 8192, SCALE = 6;
    const auto height = static_cast<std::uint32_t>(QR_SEARCH_MAX_PIXELS / WIDTH + 1);
    ASSERT_LE(code.height * SCALE, height);
    Bytes large(std::size_t{WIDTH} * height, 255);
    for (std::uint32_t y = 0; y < code.height * SCALE; ++y) {
        for (std::uint32_t x = 0; x < code.width * SCALE; ++x) {
            large[std::size_t{y} * WIDTH + x] =
                code.pixels[std::size_t{y / SCALE} * code.width + x / SCALE];
        }
    }
    EXPECT_EQ(decode_qr_image({WIDTH, height, PixelLayout::Grey, SampleType::U8, large}),
              Texts{FIXTURE_URI});
    EXPECT_TRUE(no_text(decode_qr_grids(WIDTH, height, large)));
}

// A small code in a picture too large to search whole: at the retry width its modules shrink
// below two pixels, on the largest copy the search admits they keep seven. The file is read
// row by row into that copy.
TEST(QrImage, SmallCodeInAPictureTooLargeToSearchWholeIsRead) {
    const GreyImage code = grey_fixture("png-grey8.png");  // 4 pixels a module
    constexpr std::uint32_t WIDTH = 9000, HEIGHT = 4500, SCALE = 2, LEFT = 5000, TOP = 3000;
    ASSERT_GT(std::uint64_t{WIDTH} * HEIGHT, QR_SEARCH_MAX_PIXELS);
    // An 8-bit grey bitmap, stored from the top.
    Bytes file = {'B', 'M'};
    const auto le32 = [&file](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            file.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    const auto le16 = [&file](std::uint16_t value) {
        file.insert(file.end(),
                    {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
    };
    constexpr std::uint32_t PIXELS_AT = 14 + 40 + 1024;
    le32(PIXELS_AT + WIDTH * HEIGHT);
    le32(0);
    le32(PIXELS_AT);
    le32(40);
    le32(WIDTH);
    le32(static_cast<std::uint32_t>(-static_cast<std::int32_t>(HEIGHT)));
    le16(1);
    le16(8);
    for (int field = 0; field < 6; ++field) le32(0);
    for (std::uint32_t level = 0; level < 256; ++level) le32(level * 0x010101u);
    file.resize(PIXELS_AT + std::size_t{WIDTH} * HEIGHT, 255);
    for (std::uint32_t y = 0; y < code.height * SCALE; ++y) {
        for (std::uint32_t x = 0; x < code.width * SCALE; ++x) {
            file[PIXELS_AT + std::size_t{TOP + y} * WIDTH + LEFT + x] =
                code.pixels[std::size_t{y / SCALE} * code.width + x / SCALE];
        }
    }
    std::pair<std::uint32_t, std::uint32_t> told{};
    EXPECT_EQ(decode_qr_image_bytes(file,
                                    [&told](std::uint32_t width, std::uint32_t height) {
                                        told = {width, height};
                                    }),
              Texts{FIXTURE_URI});
    EXPECT_EQ(told, std::pair(WIDTH, HEIGHT));
}

// Every format tells the picture's size from its header, before any pixel is decoded: the
// search's time limit then follows the picture from the start, also when the pixels turn
// out to be damaged.
TEST(QrImageBytes, SizeIsToldBeforeAnyPixelIsDecoded) {
    Bytes gif = test::make_gif(test::whole_screen_gif(30, 20, Bytes(600, 0), {{0, 0, 0}}));
    // The LZW data past its code size turned into codes no table holds yet.
    const auto start =
        static_cast<std::size_t>(std::find(gif.begin() + 13 + 768, gif.end(), 0x2C) - gif.begin()) +
        11;
    ASSERT_LT(start + 40, gif.size());
    std::fill(gif.begin() + static_cast<long>(start + 2),
              gif.begin() + static_cast<long>(start + 40), 0xFF);
    const Bytes webp = read_qr_fixture("webp-lossy.webp");
    const Bytes png = read_qr_fixture("png-rgb8.png");
    struct Case {
        std::string name;
        Bytes file;
        std::pair<std::uint32_t, std::uint32_t> size;
    };
    const std::vector<Case> cases = {
        {"GIF", gif, {30, 20}},
        {"WebP",
         Bytes(webp.begin(), webp.begin() + static_cast<long>(webp.size() / 2)),
         {180, 180}},
        {"PNG", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)), {180, 180}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> told;
        const auto texts =
            decode_qr_image_bytes(c.file, [&told](std::uint32_t width, std::uint32_t height) {
                told.emplace_back(width, height);
            });
        EXPECT_FALSE(texts.has_value()) << c.name;
        EXPECT_EQ(told, std::vector{c.size}) << c.name;
    }
}

TEST(QrImageFile, ReadingStopsAtTheLimit) {
    const std::string path = test::qr_fixture_path("png-grey8.png");
    const std::size_t size = read_qr_fixture("png-grey8.png").size();
    EXPECT_EQ(read_image_file(path, size).value().size(), size);
    EXPECT_EQ(read_image_file(path, size - 1).error().display(),
              "invalid parameter: can't open " + path + ": File too large");
    // A device has no size up front: it is read in pieces and refused once past the limit.
    EXPECT_EQ(read_image_file("/dev/zero", 100000).error().display(),
              "invalid parameter: can't open /dev/zero: File too large");
}

}  // namespace
}  // namespace pavon7

namespace pavon7 {
namespace {

// The fixture's code, 5 pixels a module, on a fine diagonal texture (dark modules with light
// lines, light ground with dark lines) that defeats the reader at full size; halved by the
// triangle filter the texture averages out.
Bytes textured_code(std::uint32_t width, std::uint32_t height) {
    const GreyImage code = grey_fixture("png-grey8.png");  // 4 pixels a module
    const std::uint32_t modules = code.width / 4;
    constexpr std::uint32_t SCALE = 5, LEFT = 200, TOP = 50;
    Bytes pixels(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            bool dark = false;
            if (x >= LEFT && y >= TOP && (x - LEFT) / SCALE < modules &&
                (y - TOP) / SCALE < modules) {
                const std::uint32_t mx = (x - LEFT) / SCALE * 4 + 2;
                const std::uint32_t my = (y - TOP) / SCALE * 4 + 2;
                dark = code.pixels[std::size_t{my} * code.width + mx] < 128;
            }
            const bool line = (x + y) % 3 == 0;
            pixels[std::size_t{y} * width + x] = (dark != line) ? 0 : 255;
        }
    }
    return pixels;
}

TEST(QrImage, OnlyWidePicturesAreSearchedAgainAtTheRetryWidth) {
    const Bytes wide = textured_code(3200, 2400);
    ASSERT_TRUE(no_text(decode_qr_grids(3200, 2400, wide)))
        << "texture no longer defeats the reader";
    EXPECT_EQ(decode_qr_image({3200, 2400, PixelLayout::Grey, SampleType::U8, wide}),
              Texts{FIXTURE_URI});

    const Bytes narrow = textured_code(1600, 1200);
    EXPECT_TRUE(no_text(decode_qr_image({1600, 1200, PixelLayout::Grey, SampleType::U8, narrow})));

    // 5000 × 2 scales to no rows at all: the second search sees an empty picture.
    const Bytes strip(10000, 255);
    EXPECT_TRUE(no_text(decode_qr_image({5000, 2, PixelLayout::Grey, SampleType::U8, strip})));
}

}  // namespace
}  // namespace pavon7
