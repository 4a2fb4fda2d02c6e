/*
 * Checks the pre-test that says whether an 8-bit grey picture may hold a QR code, and the counter
 * of finder-like places beneath it. Canvas builds synthetic pictures, row-major with one byte per
 * pixel, by drawing finder patterns onto a flat ground. Fixture images are first decoded with
 * decode_image and turned to grey with to_grey8. Grain is drawn from seeded normal noise, so every
 * run sees the same pixels.
 */
#include "finder_pattern_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pavon7/grey_image.hpp"
#include "pavon7/image.hpp"
#include "pavon7/image_decode.hpp"
#include "qr_test_support.hpp"

namespace pavon7 {
namespace {

// Grey canvas of one byte per pixel, stored row by row, that tests draw finder patterns into
// before asking whether it may hold a code.
struct Canvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    Canvas(std::uint32_t w, std::uint32_t h, std::uint8_t ground)
        : width(w), height(h), pixels(std::size_t{w} * h, ground) {}

    void fill(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t v) {
        // ASSERT_TRUE in a void helper returns from fill alone on failure, so the calling test
        // goes on with the canvas unchanged.
        ASSERT_TRUE(x + w <= width && y + h <= height);
        for (std::uint32_t row = y; row < y + h; ++row) {
            for (std::uint32_t col = x; col < x + w; ++col)
                pixels[std::size_t{row} * width + col] = v;
        }
    }

    // A finder pattern whose top left corner is at (x, y): a 7-module ring, a light ring and a
    // 3-module centre.
    void finder(std::uint32_t x, std::uint32_t y, std::uint32_t module, std::uint8_t ink,
                std::uint8_t paper) {
        // The three fills go from the outside in, each painting over the last. The rows through
        // the centre then read ink, paper, ink, paper, ink in widths of 1, 1, 3, 1, 1 modules.
        fill(x, y, 7 * module, 7 * module, ink);
        fill(x + module, y + module, 5 * module, 5 * module, paper);
        fill(x + 2 * module, y + 2 * module, 3 * module, 3 * module, ink);
    }

    bool may_hold_code() const { return detail::may_hold_qr_code(width, height, pixels); }
};

TEST(FinderPatternScan, ThreeFindersOfOneCodeAndNothingElse) {
    struct Case {
        std::string name;
        // module, ink, paper, then the finders' corners in modules
        std::uint32_t module;
        std::uint8_t ink;
        std::uint8_t paper;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> corners;
        bool expected;
    };
    // Corners are in modules, so with module 4 the first case puts finders at pixels (16, 16),
    // (72, 16) and (16, 72), each 28 pixels wide. The too-close case leaves a one-module gap
    // between finders. The too-faint case has half the faint case's contrast: 15 levels instead of
    // 30.
    const std::vector<Case> cases = {
        {"the three corners of a code", 4, 0, 255, {{4, 4}, {18, 4}, {4, 18}}, true},
        {"large modules", 12, 0, 255, {{2, 2}, {16, 2}, {2, 16}}, true},
        {"light on dark", 4, 255, 0, {{4, 4}, {30, 4}, {4, 30}}, true},
        {"faint print", 4, 150, 180, {{4, 4}, {30, 4}, {4, 30}}, true},
        {"two finders", 4, 0, 255, {{4, 4}, {30, 4}}, false},
        {"a line of them, as letters in text",
         4,
         0,
         255,
         {{4, 4}, {16, 4}, {28, 4}, {40, 4}},
         false},
        {"too close for one code", 4, 0, 255, {{4, 4}, {12, 4}, {4, 12}}, false},
        {"too faint to tell from grain", 4, 160, 175, {{4, 4}, {30, 4}, {4, 30}}, false},
    };
    for (const auto& c : cases) {
        Canvas canvas(300, 300, c.paper);
        for (const auto& [x, y] : c.corners) {
            canvas.finder(x * c.module, y * c.module, c.module, c.ink, c.paper);
        }
        EXPECT_EQ(canvas.may_hold_code(), c.expected) << c.name;
    }
}

TEST(FinderPatternScan, GrainFlatGroundAndTinyPicturesHoldNoCode) {
    // Sensor grain of a dim photo; much stronger grain does look like finder patterns, which
    // costs only time.
    Canvas grain(640, 480, 128);
    // A fixed seed gives the same grain on every run, so the expectation cannot flip between runs.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(128.0, 12.0);
    for (auto& value : grain.pixels) {
        value = static_cast<std::uint8_t>(std::clamp(noise(random), 0.0, 255.0));
    }
    EXPECT_FALSE(grain.may_hold_code());
    EXPECT_FALSE(Canvas(640, 480, 200).may_hold_code());

    Canvas tiny(40, 40, 255);
    // A whole finder with one-pixel modules in a 40 × 40 picture is still expected to be refused.
    tiny.finder(0, 0, 1, 0, 255);
    EXPECT_FALSE(tiny.may_hold_code());
    // Width and height claim 72000 pixels while the view is empty, and the call must return false.
    EXPECT_FALSE(detail::may_hold_qr_code(300, 240, ByteView{}));  // fewer bytes than pixels
}

TEST(FinderPatternScan, CountsUpToTheLimit) {
    using detail::CountCoverage;
    const auto image = decode_image(test::read_qr_fixture("two-codes.png"));
    ASSERT_TRUE(image.has_value());
    const auto grey = to_grey8(image->view());
    ASSERT_TRUE(grey.has_value());
    // Strong grain makes some, far from what a tiled picture makes.
    Canvas grain(1200, 900, 128);
    std::mt19937 random(11);
    std::normal_distribution<double> noise(128.0, 30.0);
    for (auto& value : grain.pixels) {
        value = static_cast<std::uint8_t>(std::clamp(noise(random), 0.0, 255.0));
    }
    // count_finder_like_places stops at the limit given as its fourth argument. Each coverage mode
    // is checked against the same three pictures.
    for (const auto coverage : {CountCoverage::ReaderRows, CountCoverage::EveryRow}) {
        const auto name = coverage == CountCoverage::ReaderRows ? "reader rows" : "every row";
        for (const std::uint32_t module : {1u, 4u}) {
            Canvas tiled(400, 400, 255);
            // Finders repeat every 8 modules and are 7 modules wide. In 400 pixels, module 1 fits
            // 50 × 50 = 2500 finders and module 4 fits 12 × 12 = 144. Both are far over the limit
            // of 50, so the count must be exactly 50.
            for (std::uint32_t y = 0; y + 7 * module <= 400; y += 8 * module) {
                for (std::uint32_t x = 0; x + 7 * module <= 400; x += 8 * module) {
                    tiled.finder(x, y, module, 0, 255);
                }
            }
            EXPECT_EQ(detail::count_finder_like_places(400, 400, tiled.pixels, 50, coverage), 50u)
                << name << ", module " << module;
        }

        // The limit of 1000 is far above anything expected here, so the bounds test the count
        // itself, not the cap.
        const std::size_t two_codes = detail::count_finder_like_places(
            grey->width, grey->height, grey->pixels, 1000, coverage);
        EXPECT_GE(two_codes, 4u) << name;  // most of the six finders, maybe alignment too
        EXPECT_LE(two_codes, 12u) << name;

        EXPECT_LT(detail::count_finder_like_places(1200, 900, grain.pixels, 1000, coverage), 16u)
            << name;
    }
}

TEST(FinderPatternScan, RealCodesAreSeen) {
    // Each fixture must decode and convert to grey before the check. ASSERT stops the test at the
    // first file that fails to load.
    for (const std::string file : {"png-grey8.png", "faint-print.png", "light-on-dark.png",
                                   "speckled.png", "bent.png", "two-codes.png"}) {
        const auto image = decode_image(test::read_qr_fixture(file));
        ASSERT_TRUE(image.has_value()) << file;
        const auto grey = to_grey8(image->view());
        ASSERT_TRUE(grey.has_value()) << file;
        EXPECT_TRUE(detail::may_hold_qr_code(grey->width, grey->height, grey->pixels)) << file;
    }
}

}  // namespace
}  // namespace pavon7
