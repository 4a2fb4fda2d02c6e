#include "second_qr_reader.hpp"

#include <iconv.h>
#include <zbar.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

namespace pavon7::detail {
namespace {

// "Y800": 8-bit grey, one byte per pixel (the header's macro for it uses old-style casts).
constexpr unsigned long GREY_FOURCC = 0x30303859UL;

}  // namespace

bool prepare_second_reader() {
    // The reader converts each payload's text through the first three, opened at every read,
    // and a code that names a character set (ECI 0 to 18, 20) through that set's, even when it
    // hands the bytes back unconverted (seen under strace). Held open here, their modules stay
    // loaded and are found without a file opened. UTF-8 (ECI 26) needs no module.
    static const bool converters = [] {
        for (const char* from :
             {"ISO8859-1", "SJIS", "BIG5", "CP437", "ISO8859-2", "ISO8859-3", "ISO8859-4",
              "ISO8859-5", "ISO8859-6", "ISO8859-7", "ISO8859-8", "ISO8859-9", "ISO8859-10",
              "ISO8859-11", "ISO8859-13", "ISO8859-14", "ISO8859-15", "ISO8859-16"}) {
            if (::iconv_open("UTF-8", from) == reinterpret_cast<iconv_t>(std::intptr_t{-1}))
                return false;
        }
        return true;
    }();
    return converters;
}

std::vector<SecondReaderCode> read_with_second_reader(std::uint32_t width, std::uint32_t height,
                                                      ByteView pixels) {
    std::vector<SecondReaderCode> texts;
    if (width == 0 || height == 0 || pixels.size() < std::uint64_t{width} * height) return texts;
    const std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)>
        scanner(zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    const std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> image(
        zbar::zbar_image_create(), &zbar::zbar_image_destroy);
    if (!scanner || !image) return texts;
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // The payload's bytes as they are: the caller drops what is not UTF-8, as for the first
    // reader, instead of getting a guessed conversion.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);

    zbar::zbar_image_set_format(image.get(), GREY_FOURCC);
    zbar::zbar_image_set_size(image.get(), width, height);
    // Borrowed, never written: no cleanup handler, the image only points at the caller's pixels.
    zbar::zbar_image_set_data(image.get(), pixels.data(), std::size_t{width} * height, nullptr);
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) return texts;

    for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get());
         symbol != nullptr; symbol = zbar::zbar_symbol_next(symbol)) {
        if (zbar::zbar_symbol_get_type(symbol) != zbar::ZBAR_QRCODE) continue;
        const char* data = zbar::zbar_symbol_get_data(symbol);
        if (data == nullptr) continue;
        SecondReaderCode code{std::string(data, zbar::zbar_symbol_get_data_length(symbol)), {}};
        // The symbol's four corners; any other count, the corners of the points' bounds.
        const unsigned points = zbar::zbar_symbol_get_loc_size(symbol);
        if (points == 0) continue;
        if (points == 4) {
            for (unsigned i = 0; i < 4; ++i) {
                code.corners[i] = {zbar::zbar_symbol_get_loc_x(symbol, i),
                                   zbar::zbar_symbol_get_loc_y(symbol, i)};
            }
        } else {
            int left = zbar::zbar_symbol_get_loc_x(symbol, 0), right = left;
            int top = zbar::zbar_symbol_get_loc_y(symbol, 0), bottom = top;
            for (unsigned i = 1; i < points; ++i) {
                left = std::min(left, zbar::zbar_symbol_get_loc_x(symbol, i));
                right = std::max(right, zbar::zbar_symbol_get_loc_x(symbol, i));
                top = std::min(top, zbar::zbar_symbol_get_loc_y(symbol, i));
                bottom = std::max(bottom, zbar::zbar_symbol_get_loc_y(symbol, i));
            }
            code.corners = {{{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
        }
        texts.push_back(std::move(code));
    }
    return texts;
}

}  // namespace pavon7::detail
