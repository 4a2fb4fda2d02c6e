// Writes a binary PGM (grey) or PPM (RGB) read from standard input as a picture of the format
// named, for the image benchmarks. The picture is read a row at a time and, where the format
// allows it, written as it comes; WebP's encoder takes the whole picture. Encoder settings are
// the fastest: the pictures are large and plain.
//
//   pavon7_bench_encode_picture FORMAT OUT_FILE < PICTURE.pnm
//
// FORMAT: jpeg, jpeg-progressive (grey stays grey), webp-lossy, webp-lossy-alpha, webp-lossless,
// webp-lossless-alpha (the alpha ones have one pixel not quite opaque, so the alpha plane is
// kept), gif (256 grey levels), bmp24, bmp8 (256 grey levels; both stored top-down).
// Exits 1 with a message when something fails.
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
// clang-format on
#include <fcntl.h>
#include <gif_lib.h>
#include <webp/encode.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "pavon7_bench_encode_picture: %s\n", message.c_str());
    std::exit(1);
}

// A binary PGM or PPM with 8-bit samples, read a row at a time from standard input.
class PnmRows {
  public:
    PnmRows() {
        const int magic = read_token();
        if (magic != 5 && magic != 6) fail("input is not a binary PGM or PPM");
        channels_ = magic == 5 ? 1 : 3;
        width_ = static_cast<std::uint32_t>(read_token());
        height_ = static_cast<std::uint32_t>(read_token());
        if (read_token() != 255) fail("only 8-bit samples are handled");
        if (width_ == 0 || height_ == 0) fail("empty picture");
        raw_.resize(std::size_t{width_} * channels_);
    }

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    bool grey() const { return channels_ == 1; }

    // The next row as it is stored: grey, or RGB.
    const std::uint8_t* next() {
        if (std::fread(raw_.data(), 1, raw_.size(), stdin) != raw_.size()) {
            fail("input ends early");
        }
        return raw_.data();
    }

    // The next row as grey levels (luma of a colour one).
    void next_grey(std::uint8_t* out) {
        const std::uint8_t* row = next();
        for (std::size_t x = 0; x < width_; ++x) {
            out[x] = grey() ? row[x] : luma(row + 3 * x);
        }
    }

    // The next row as RGB.
    void next_rgb(std::uint8_t* out) {
        const std::uint8_t* row = next();
        for (std::size_t x = 0; x < width_; ++x) {
            for (std::size_t c = 0; c < 3; ++c) out[3 * x + c] = grey() ? row[x] : row[3 * x + c];
        }
    }

  private:
    static std::uint8_t luma(const std::uint8_t* rgb) {
        return static_cast<std::uint8_t>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2]) / 1000u);
    }

    // A decimal number of the header (the magic's digit too), after blanks and comments; the
    // single blank after the last one is consumed with it.
    static int read_token() {
        int c = std::getchar();
        if (c == 'P') c = std::getchar();
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
            if (c == '#') {
                while (c != '\n' && c != EOF) c = std::getchar();
            }
            c = std::getchar();
        }
        long value = 0;
        bool any = false;
        while (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value > 1'000'000) fail("header number too large");
            any = true;
            c = std::getchar();
        }
        if (!any) fail("damaged header");
        return static_cast<int>(value);
    }

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::size_t channels_ = 1;
    std::vector<std::uint8_t> raw_;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_output(const char* path) {
    File file(std::fopen(path, "wb"));
    if (!file) fail(std::string("can't write ") + path);
    return file;
}

// Baseline or progressive, grey or YCbCr (4:2:0) as the input is; libjpeg exits on error.
void write_jpeg(PnmRows& rows, const char* path, bool progressive) {
    File out = open_output(path);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out.get());
    info.image_width = rows.width();
    info.image_height = rows.height();
    info.input_components = rows.grey() ? 1 : 3;
    info.in_color_space = rows.grey() ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.dct_method = JDCT_IFAST;
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(rows.next());
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

int write_webp_bytes(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(picture->custom_ptr)) == size;
}

// The whole picture as ARGB, the encoder's own input, then encoded at its fastest.
void write_webp(PnmRows& rows, const char* path, bool lossless, bool alpha) {
    WebPConfig config;
    if (WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 50) == 0) fail("libwebp version mismatch");
    if (lossless) {
        WebPConfigLosslessPreset(&config, 0);
    } else {
        config.method = 0;
        config.alpha_filtering = 0;
    }
    WebPPicture picture;
    if (WebPPictureInit(&picture) == 0) fail("libwebp version mismatch");
    picture.use_argb = 1;
    picture.width = static_cast<int>(rows.width());
    picture.height = static_cast<int>(rows.height());
    if (WebPPictureAlloc(&picture) == 0) fail("picture too large for WebP");
    std::vector<std::uint8_t> row(std::size_t{rows.width()} * 3);
    for (std::uint32_t y = 0; y < rows.height(); ++y) {
        rows.next_rgb(row.data());
        std::uint32_t* argb =
            picture.argb + std::size_t{y} * static_cast<std::size_t>(picture.argb_stride);
        for (std::size_t x = 0; x < rows.width(); ++x) {
            argb[x] = 0xFF000000u | std::uint32_t{row[3 * x]} << 16 |
                      std::uint32_t{row[3 * x + 1]} << 8 | row[3 * x + 2];
        }
    }
    if (alpha) picture.argb[0] &= 0xFEFFFFFFu;
    File out = open_output(path);
    picture.writer = write_webp_bytes;
    picture.custom_ptr = out.get();
    const bool encoded = WebPEncode(&config, &picture) != 0;
    const int error = picture.error_code;
    WebPPictureFree(&picture);
    if (!encoded) fail("WebP encoding failed, error " + std::to_string(error));
}

// 256 grey levels, one frame the size of the logical screen, written row by row.
void write_gif(PnmRows& rows, const char* path) {
    if (rows.width() > 0xFFFF || rows.height() > 0xFFFF) fail("sides above 65535");
    // Opened here: giflib would create the file readable by its owner only.
    const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int error = 0;
    GifFileType* gif = file < 0 ? nullptr : EGifOpenFileHandle(file, &error);
    if (gif == nullptr) fail(std::string("can't write ") + path);
    std::array<GifColorType, 256> greys{};
    for (std::size_t i = 0; i < greys.size(); ++i) {
        const auto level = static_cast<GifByteType>(i);
        greys[i] = {level, level, level};
    }
    ColorMapObject* palette = GifMakeMapObject(256, greys.data());
    const int width = static_cast<int>(rows.width());
    const int height = static_cast<int>(rows.height());
    bool written = palette != nullptr &&
                   EGifPutScreenDesc(gif, width, height, 8, 255, palette) == GIF_OK &&
                   EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(rows.width());
    for (std::uint32_t y = 0; written && y < rows.height(); ++y) {
        rows.next_grey(row.data());
        written = EGifPutLine(gif, row.data(), width) == GIF_OK;
    }
    GifFreeMapObject(palette);
    if (EGifCloseFile(gif, &error) != GIF_OK || !written) fail("GIF encoding failed");
}

void put_le16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_le32(std::uint8_t* at, std::uint32_t value) {
    put_le16(at, value & 0xFFFF);
    put_le16(at + 2, value >> 16);
}

// Uncompressed, 24-bit BGR or 8-bit grey palette; a negative height stores the rows top-down,
// in the order they come.
void write_bmp(PnmRows& rows, const char* path, bool palette) {
    constexpr std::uint32_t HEADERS = 14 + 40;
    const std::uint32_t palette_bytes = palette ? 256 * 4 : 0;
    const std::uint64_t bits = palette ? 8 : 24;
    const std::uint64_t stride = (rows.width() * bits + 31) / 32 * 4;
    const std::uint64_t size = HEADERS + palette_bytes + stride * rows.height();
    if (size > 0xFFFFFFFFu || rows.height() > 0x7FFFFFFFu) fail("picture too large for BMP");
    std::array<std::uint8_t, HEADERS> header{};
    header[0] = 'B';
    header[1] = 'M';
    put_le32(&header[2], static_cast<std::uint32_t>(size));
    put_le32(&header[10], HEADERS + palette_bytes);
    put_le32(&header[14], 40);
    put_le32(&header[18], rows.width());
    put_le32(&header[22], static_cast<std::uint32_t>(-static_cast<std::int64_t>(rows.height())));
    put_le16(&header[26], 1);
    put_le16(&header[28], static_cast<std::uint32_t>(bits));
    put_le32(&header[34], static_cast<std::uint32_t>(stride * rows.height()));
    if (palette) put_le32(&header[46], 256);
    File out = open_output(path);
    bool written = std::fwrite(header.data(), 1, header.size(), out.get()) == header.size();
    if (palette) {
        std::array<std::uint8_t, 256 * 4> greys{};
        for (std::size_t i = 0; i < 256; ++i) {
            greys[4 * i] = greys[4 * i + 1] = greys[4 * i + 2] = static_cast<std::uint8_t>(i);
        }
        written = written && std::fwrite(greys.data(), 1, greys.size(), out.get()) == greys.size();
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
    std::vector<std::uint8_t> rgb(palette ? 0 : std::size_t{rows.width()} * 3);
    for (std::uint32_t y = 0; written && y < rows.height(); ++y) {
        if (palette) {
            rows.next_grey(row.data());
        } else {
            rows.next_rgb(rgb.data());
            for (std::size_t x = 0; x < rows.width(); ++x) {
                row[3 * x] = rgb[3 * x + 2];
                row[3 * x + 1] = rgb[3 * x + 1];
                row[3 * x + 2] = rgb[3 * x];
            }
        }
        written = std::fwrite(row.data(), 1, row.size(), out.get()) == row.size();
    }
    if (!written || std::fflush(out.get()) != 0) fail(std::string("can't write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FORMAT OUT_FILE < PICTURE.pnm\n", argv[0]);
        return 2;
    }
    const std::string_view format = argv[1];
    const char* path = argv[2];
    PnmRows rows;
    if (format == "jpeg" || format == "jpeg-progressive") {
        write_jpeg(rows, path, format == "jpeg-progressive");
    } else if (format.starts_with("webp-lossy") || format.starts_with("webp-lossless")) {
        write_webp(rows, path, format.starts_with("webp-lossless"), format.ends_with("-alpha"));
    } else if (format == "gif") {
        write_gif(rows, path);
    } else if (format == "bmp24" || format == "bmp8") {
        write_bmp(rows, path, format == "bmp8");
    } else {
        fail("unknown format " + std::string(format));
    }
    return 0;
}
