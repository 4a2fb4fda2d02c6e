#include "png_decoder.hpp"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoder_budget.hpp"
#include "huge_pages.hpp"

namespace pavon7::png {
namespace {

struct Reader {
    ByteView source;
    std::size_t position;
    std::uint64_t budget;
    png_infop info;
    bool over_budget;
    char message[256];
};

int stored_channels(int colour_type, bool transparency) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY:
            return transparency ? 2 : 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_PALETTE:
            return transparency ? 4 : 3;
        default:
            return 4;
    }
}

int decoded_channels(png_structp png, png_infop info) {
    return stored_channels(png_get_color_type(png, info),
                           png_get_valid(png, info, PNG_INFO_tRNS) != 0);
}

// Bytes a row takes once decoded: palette entries as RGB, a transparency chunk as alpha,
// samples below 8 bits widened to 8. 0 before the header was read.
std::uint64_t decoded_row_bytes(png_structp png, png_infop info) {
    return std::uint64_t{png_get_image_width(png, info)} *
           static_cast<std::uint64_t>(decoded_channels(png, info)) *
           (png_get_bit_depth(png, info) == 16 ? 2 : 1);
}

// The picture within the budget, and with the decoder's two row buffers (the row being
// unfiltered and the one before it, each as wide as a decoded row) within the workspace.
bool within_budget(std::uint64_t row_bytes, std::uint64_t height, std::uint64_t budget) {
    return fits_in(height, row_bytes, budget) &&
           fits_in(height + 2, row_bytes, budget + DECODER_WORKSPACE);
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto& reader = *static_cast<Reader*>(png_get_error_ptr(png));
    // Once the header has given the size, a picture beyond the budget is refused on that
    // ground, whatever else is wrong with the file (it may end right after the header).
    if (reader.info != nullptr &&
        !within_budget(decoded_row_bytes(png, reader.info), png_get_image_height(png, reader.info),
                       reader.budget)) {
        reader.over_budget = true;
    }
    std::snprintf(reader.message, sizeof reader.message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}  // warnings are not printed

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
    auto& reader = *static_cast<Reader*>(png_get_io_ptr(png));
    if (reader.source.size() - reader.position < count) png_error(png, "file is truncated");
    std::memcpy(out, reader.source.data() + reader.position, count);
    reader.position += count;
}

}  // namespace

Outcome decode(ByteView file, std::uint64_t budget, Picture& picture, std::string& error) {
    Reader reader{file, 0, budget, nullptr, false, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    if (png == nullptr) {
        error = "out of memory";
        return Outcome::Failed;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return Outcome::Failed;
    }
    reader.info = info;
    std::uint8_t* volatile pixels = nullptr;
    if (setjmp(png_jmpbuf(png)) != 0) {
        std::free(pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        if (reader.over_budget) return Outcome::OverBudget;
        error = reader.message;
        return Outcome::Failed;
    }
    png_set_read_fn(png, &reader, read_bytes);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // our budget decides
    png_read_info(png, info);

    const std::uint32_t width = png_get_image_width(png, info);
    const std::uint32_t height = png_get_image_height(png, info);
    const bool sixteen_bit = png_get_bit_depth(png, info) == 16;
    const int channels = decoded_channels(png, info);
    const std::uint64_t row_bytes = decoded_row_bytes(png, info);
    if (!within_budget(row_bytes, height, budget)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Outcome::OverBudget;
    }

    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, transparency to alpha
    if (sixteen_bit && std::endian::native == std::endian::little) png_set_swap(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_channels(png, info) != channels || png_get_rowbytes(png, info) != row_bytes) {
        png_error(png, "unexpected pixel layout");
    }

    pixels = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(row_bytes * height)));
    advise_huge_pages(pixels, static_cast<std::size_t>(row_bytes * height));
    if (pixels == nullptr) png_error(png, "out of memory");
    // Row by row, as png_read_image does, but without its table of a pointer per row (8 bytes
    // a row, outside the budget). Only the picture is read: chunks after it (and any surplus
    // pixel data) are not needed.
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < height; ++y)
            png_read_row(png, pixels + row_bytes * y, nullptr);
    }

    png_destroy_read_struct(&png, &info, nullptr);
    picture = {pixels, width, height, channels, sixteen_bit};
    return Outcome::Decoded;
}

struct RowReader::State {
    Reader reader{};
    png_structp png = nullptr;
    png_infop info = nullptr;
    int channels = 0;
    bool interlaced = false;
};

RowReader::RowReader() : state_(std::make_unique<State>()) {}

RowReader::~RowReader() {
    if (state_->png != nullptr) png_destroy_read_struct(&state_->png, &state_->info, nullptr);
}

Outcome RowReader::open(ByteView file, std::uint64_t budget, std::string& error) {
    State& s = *state_;
    s.reader = Reader{file, 0, budget, nullptr, false, {}};
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.reader, on_error, on_warning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    if (s.png == nullptr || s.info == nullptr) {
        error = "out of memory";
        return Outcome::Failed;
    }
    s.reader.info = s.info;
    if (setjmp(png_jmpbuf(s.png)) != 0) {
        if (s.reader.over_budget) return Outcome::OverBudget;
        error = s.reader.message;
        return Outcome::Failed;
    }
    png_set_read_fn(s.png, &s.reader, read_bytes);
    png_set_user_limits(s.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // our budget decides
    png_read_info(s.png, s.info);

    s.channels = decoded_channels(s.png, s.info);
    const std::uint64_t row_bytes = decoded_row_bytes(s.png, s.info);
    if (!within_budget(row_bytes, png_get_image_height(s.png, s.info), budget)) {
        return Outcome::OverBudget;
    }
    s.interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
    png_set_expand(s.png);
    if (png_get_bit_depth(s.png, s.info) == 16 && std::endian::native == std::endian::little) {
        png_set_swap(s.png);
    }
    // No interlace handling: an interlaced picture comes as its passes, not expanded to whole
    // rows that are complete only after the last pass.
    png_read_update_info(s.png, s.info);
    if (png_get_channels(s.png, s.info) != s.channels ||
        png_get_rowbytes(s.png, s.info) != row_bytes) {
        png_error(s.png, "unexpected pixel layout");
    }
    return Outcome::Decoded;
}

std::uint32_t RowReader::width() const {
    return png_get_image_width(state_->png, state_->info);
}

std::uint32_t RowReader::height() const {
    return png_get_image_height(state_->png, state_->info);
}

int RowReader::channels() const {
    return state_->channels;
}

bool RowReader::sixteen_bit() const {
    return png_get_bit_depth(state_->png, state_->info) == 16;
}

bool RowReader::interlaced() const {
    return state_->interlaced;
}

std::pair<std::uint32_t, std::uint32_t> RowReader::pass_size(int pass) const {
    if (!state_->interlaced) return {width(), pass == 0 ? height() : 0};
    const Pass& p = ADAM7[static_cast<std::size_t>(pass)];
    const auto count = [](std::uint32_t size, std::uint32_t first, std::uint32_t step) {
        return size > first ? (size - first + step - 1) / step : 0;
    };
    return {count(width(), p.x, p.x_step), count(height(), p.y, p.y_step)};
}

bool RowReader::read_row(std::uint8_t* row, std::string& error) {
    State& s = *state_;
    if (setjmp(png_jmpbuf(s.png)) != 0) {
        error = s.reader.message;
        return false;
    }
    png_read_row(s.png, row, nullptr);
    return true;
}

}  // namespace pavon7::png
