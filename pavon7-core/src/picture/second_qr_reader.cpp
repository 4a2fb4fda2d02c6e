#include "second_qr_reader.hpp"

#include <dlfcn.h>
#include <iconv.h>
#include <zbar.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace pavon7::detail {
namespace {

// "Y800": 8-bit grey, one byte per pixel (the header's macro for it uses old-style casts).
constexpr unsigned long GREY_FOURCC = 0x30303859UL;

// The reader's library, opened on first use: few pictures get this far, and the programs
// that show a window or start from the console should not load it and its own libraries
// at every start.
struct Zbar {
    decltype(&zbar::zbar_image_scanner_create) scanner_create;
    decltype(&zbar::zbar_image_scanner_destroy) scanner_destroy;
    decltype(&zbar::zbar_image_scanner_set_config) scanner_set_config;
    decltype(&zbar::zbar_image_create) image_create;
    decltype(&zbar::zbar_image_destroy) image_destroy;
    decltype(&zbar::zbar_image_set_format) image_set_format;
    decltype(&zbar::zbar_image_set_size) image_set_size;
    decltype(&zbar::zbar_image_set_data) image_set_data;
    decltype(&zbar::zbar_scan_image) scan_image;
    decltype(&zbar::zbar_image_first_symbol) image_first_symbol;
    decltype(&zbar::zbar_symbol_next) symbol_next;
    decltype(&zbar::zbar_symbol_get_type) symbol_get_type;
    decltype(&zbar::zbar_symbol_get_data) symbol_get_data;
    decltype(&zbar::zbar_symbol_get_data_length) symbol_get_data_length;
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// Empty when the library or one of its functions is missing: then there is no second reader.
const std::optional<Zbar>& zbar_library() {
    static const std::optional<Zbar> zbar = []() -> std::optional<Zbar> {
        void* library = ::dlopen("libzbar.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return std::nullopt;
        Zbar z{};
        const bool complete =
            resolve(library, "zbar_image_scanner_create", z.scanner_create) &&
            resolve(library, "zbar_image_scanner_destroy", z.scanner_destroy) &&
            resolve(library, "zbar_image_scanner_set_config", z.scanner_set_config) &&
            resolve(library, "zbar_image_create", z.image_create) &&
            resolve(library, "zbar_image_destroy", z.image_destroy) &&
            resolve(library, "zbar_image_set_format", z.image_set_format) &&
            resolve(library, "zbar_image_set_size", z.image_set_size) &&
            resolve(library, "zbar_image_set_data", z.image_set_data) &&
            resolve(library, "zbar_scan_image", z.scan_image) &&
            resolve(library, "zbar_image_first_symbol", z.image_first_symbol) &&
            resolve(library, "zbar_symbol_next", z.symbol_next) &&
            resolve(library, "zbar_symbol_get_type", z.symbol_get_type) &&
            resolve(library, "zbar_symbol_get_data", z.symbol_get_data) &&
            resolve(library, "zbar_symbol_get_data_length", z.symbol_get_data_length);
        if (!complete) return std::nullopt;
        return z;
    }();
    return zbar;
}

}  // namespace

bool prepare_second_reader() {
    if (!zbar_library()) return false;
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
    const auto& zbar = zbar_library();
    if (!zbar) return texts;

    const auto destroy_scanner = [&](zbar::zbar_image_scanner_t* s) { zbar->scanner_destroy(s); };
    const auto destroy_image = [&](zbar::zbar_image_t* i) { zbar->image_destroy(i); };
    const std::unique_ptr<zbar::zbar_image_scanner_t, decltype(destroy_scanner)> scanner(
        zbar->scanner_create(), destroy_scanner);
    const std::unique_ptr<zbar::zbar_image_t, decltype(destroy_image)> image(zbar->image_create(),
                                                                             destroy_image);
    if (!scanner || !image) return texts;
    zbar->scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar->scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // The payload's bytes as they are: the caller drops what is not UTF-8, as for the first
    // reader, instead of getting a guessed conversion.
    zbar->scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);

    zbar->image_set_format(image.get(), GREY_FOURCC);
    zbar->image_set_size(image.get(), width, height);
    // Borrowed, never written: no cleanup handler, the image only points at the caller's pixels.
    zbar->image_set_data(image.get(), pixels.data(), std::size_t{width} * height, nullptr);
    if (zbar->scan_image(scanner.get(), image.get()) <= 0) return texts;

    for (const zbar::zbar_symbol_t* symbol = zbar->image_first_symbol(image.get());
         symbol != nullptr; symbol = zbar->symbol_next(symbol)) {
        if (zbar->symbol_get_type(symbol) != zbar::ZBAR_QRCODE) continue;
        const char* data = zbar->symbol_get_data(symbol);
        if (data == nullptr) continue;
        texts.emplace_back(data, zbar->symbol_get_data_length(symbol));
    }
    return texts;
}

}  // namespace pavon7::detail
