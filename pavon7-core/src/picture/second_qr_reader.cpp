#include "second_qr_reader.hpp"

#include <iconv.h>
#include <zbar.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace pavon7::detail {
namespace {

// "Y800": 8-bit grey, one byte per pixel (the header's macro for it uses old-style casts).
constexpr unsigned long GREY_FOURCC = 0x30303859UL;

}  // namespace

bool prepare_second_reader() {
    // The reader converts each payload's text through these, opened at every read (seen under
    // strace). Held open here, their modules stay loaded and are found without a file opened.
    // Codes that name another character set (ECI) would need one more.
    static const bool converters = [] {
        for (const char* from : {"ISO8859-1", "SJIS", "BIG5"}) {
            if (::iconv_open("UTF-8", from) == reinterpret_cast<iconv_t>(std::intptr_t{-1}))
                return false;
        }
        return true;
    }();
    return converters;
}

std::vector<std::string> read_with_second_reader(std::uint32_t width, std::uint32_t height,
                                                 ByteView pixels) {
    std::vector<std::string> texts;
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
        texts.emplace_back(data, zbar::zbar_symbol_get_data_length(symbol));
    }
    return texts;
}

}  // namespace pavon7::detail
