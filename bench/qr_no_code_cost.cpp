// What a picture without a QR code costs the reader now against the reader as it first was
// (one search with the QR library's defaults, and the same again on the copy 1600 pixels wide
// for wider pictures), both on the grey picture, file decoding left out. Runs alternate;
// medians and their ratio.
#define ZX_USE_UTF8 1
#include "qr_no_code_cost.hpp"

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pavon7/grey_image.hpp"
#include "pavon7/image.hpp"
#include "pavon7/image_decode.hpp"
#include "pavon7/qr.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the QR results ZXing finds on the grey pixels read as one luminance byte each; the texts
// are not kept, only how many.
std::size_t first_reader(const pavon7::GreyImage& grey) {
    const ZXing::DecodeHints hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::ImageView view(grey.pixels.data(), static_cast<int>(grey.width),
                                static_cast<int>(grey.height), ZXing::ImageFormat::Lum);
    return ZXing::ReadBarcodes(view, hints).size();
}

// The second search runs only when the first found nothing and the picture is wider than
// QR_RETRY_WIDTH, so a wide picture without a code pays for two searches.
std::size_t first_reader_with_retry(const pavon7::GreyImage& grey) {
    const std::size_t found = first_reader(grey);
    if (found > 0 || grey.width <= pavon7::QR_RETRY_WIDTH) return found;
    const std::uint32_t height =
        pavon7::scaled_height(grey.width, grey.height, pavon7::QR_RETRY_WIDTH);
    return first_reader(pavon7::resize_grey_triangle(grey.width, grey.height, grey.pixels,
                                                     pavon7::QR_RETRY_WIDTH, height));
}

// Opening at the end makes tellg the file size; an unopened file yields an empty vector.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Fractional milliseconds from a steady clock, so clock adjustments do not skew a run.
template <typename Work>
double milliseconds(Work work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts a copy; with an even count it takes the upper middle, e.g. index 2 of four values, so at
// least one value is needed.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int no_code_cost(int runs, const std::vector<std::string>& files) {
    std::printf("pictures without code, grey pixels in memory; median of %d alternating runs\n\n",
                runs);
    std::printf("%-34s %12s %12s %8s %s\n", "image", "first ms", "now ms", "ratio", "");
    double worst = 0;
    for (const auto& file : files) {
        const auto bytes = read_file(file);
        const auto image = pavon7::decode_image(bytes);
        // A failed decode and a failed grey conversion both end as no grey picture.
        const auto grey = image ? pavon7::to_grey8(image->view()) : std::nullopt;
        if (!grey) {
            std::fprintf(stderr, "%s: cannot read the picture\n", file.c_str());
            return 1;
        }
        // Both readers get the same grey pixels, so decoding and conversion stay out of the
        // timings.
        const pavon7::ImageView view{grey->width, grey->height, pavon7::PixelLayout::Grey,
                                     pavon7::SampleType::U8, grey->pixels};
        std::vector<double> before;
        std::vector<double> now;
        std::size_t read_before = 0;
        std::size_t read_now = 0;
        for (int run = 0; run < runs; ++run) {
            // Within each run the first reader goes before the current one, so load changes during
            // the loop touch both sides alike.
            before.push_back(milliseconds([&] { read_before = first_reader_with_retry(*grey); }));
            now.push_back(milliseconds([&] {
                read_now =
                    pavon7::decode_qr_image(view).value_or(std::vector<std::string>{}).size();
            }));
        }
        // Above 1 the current reader is slower: 4 ms before and 6 ms now prints 1.50x.
        const double ratio = median(now) / median(before);
        worst = std::max(worst, ratio);
        std::printf("%-34s %12.2f %12.2f %7.2fx %s\n",
                    std::filesystem::path(file).filename().c_str(), median(before), median(now),
                    ratio, read_before + read_now > 0 ? "(a code was read)" : "");
    }
    std::printf("\nhighest ratio: %.2fx\n", worst);
    return 0;
}
