#include "jpeg_decoder.hpp"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder_budget.hpp"
#include "huge_pages.hpp"

namespace pavon7::jpeg {
namespace {

// Progressive files can hold any number of scans, each a pass over the whole picture.
constexpr int MAX_SCANS = 1000;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool over_budget;
    std::uint64_t budget;
};

struct ProgressMonitor {
    jpeg_progress_mgr base;
    ErrorManager* errors;
};

ErrorManager& errors_of(j_common_ptr info) {
    return *reinterpret_cast<ErrorManager*>(info->err);
}

std::uint64_t picture_bytes(const jpeg_decompress_struct& info) {
    return std::uint64_t{info.image_width} * info.image_height *
           static_cast<std::uint64_t>(info.num_components);
}

[[noreturn]] void fail(j_common_ptr info) {
    ErrorManager& errors = errors_of(info);
    // Once the frame header has given the size, a picture beyond the budget is refused on
    // that ground, whatever else is wrong with the file (it may end right after the header,
    // or have sides above the decoder's own maximum).
    // Running out of the memory allowed beside the picture (the decoder would need a backing
    // store) is the budget too.
    if ((info->is_decompressor &&
         picture_bytes(*reinterpret_cast<j_decompress_ptr>(info)) > errors.budget) ||
        info->err->msg_code == JERR_NO_BACKING_STORE) {
        errors.over_budget = true;
    }
    (*info->err->format_message)(info, errors.message);
    std::longjmp(errors.jump, 1);
}

// Warnings are not printed. A file that ends early is an error, as in the other formats, and
// is refused at the first sign of it: the decoder would go on producing the whole declared
// picture from nothing. That sign is the end of the file, or a marker (the end-of-image
// marker of a cut file, say) where the scan's data should go on. Other damage the decoder
// smooths over is tolerated.
void on_message(j_common_ptr info, int level) {
    if (level < 0 &&
        (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) {
        fail(info);
    }
}

void on_progress(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > MAX_SCANS) {
        ErrorManager& errors = errors_of(info);
        std::snprintf(errors.message, sizeof errors.message, "more than %d scans", MAX_SCANS);
        std::longjmp(errors.jump, 1);
    }
}

bool is_cmyk(const jpeg_decompress_struct& info) {
    return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// In place, 4 bytes a pixel to 3. Files with the Adobe marker store the inks inverted.
void cmyk_to_rgb(std::uint8_t* pixels, std::size_t count, bool inverted) {
    for (std::size_t i = 0; i < count; ++i) {
        unsigned c = pixels[4 * i], m = pixels[4 * i + 1], y = pixels[4 * i + 2],
                 k = pixels[4 * i + 3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        pixels[3 * i] = static_cast<std::uint8_t>((c * k + 127) / 255);
        pixels[3 * i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        pixels[3 * i + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    }
}

// One decompression with its error and progress handlers, at a fixed address (the decoder
// keeps pointers to them).
struct Decompressor {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    ProgressMonitor progress{};
    bool created = false;

    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

// Reads the header and holds the picture against `budget`. Errors unwind to the caller's
// setjmp on `d.errors.jump`. False when the picture is over the budget.
bool read_header(Decompressor& d, ByteView file, std::uint64_t budget) {
    d.info.err = jpeg_std_error(&d.errors.base);
    d.errors.base.error_exit = fail;
    d.errors.base.emit_message = on_message;
    d.errors.budget = budget;
    jpeg_create_decompress(&d.info);
    d.created = true;
    d.progress.base.progress_monitor = on_progress;
    d.progress.errors = &d.errors;
    d.info.progress = &d.progress.base;
    jpeg_mem_src(&d.info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d.info, TRUE);
    if (picture_bytes(d.info) > budget) return false;
    // The decoder's own buffers get what the picture leaves of the budget, plus the workspace:
    // a progressive file keeps every coefficient (2 bytes a sample), which may not fit.
    d.info.mem->max_memory_to_use =
        static_cast<long>(budget + DECODER_WORKSPACE - picture_bytes(d.info));
    if (d.info.jpeg_color_space == JCS_GRAYSCALE) {
        d.info.out_color_space = JCS_GRAYSCALE;
    } else {
        d.info.out_color_space = is_cmyk(d.info) ? JCS_CMYK : JCS_RGB;
    }
    return true;
}

Outcome failure(const Decompressor& d, std::string& error) {
    if (d.errors.over_budget) return Outcome::OverBudget;
    error = d.errors.message;
    return Outcome::Failed;
}

}  // namespace

Outcome decode(ByteView file, std::uint64_t budget, Picture& picture, std::string& error) {
    Decompressor d;
    std::uint8_t* volatile pixels = nullptr;
    if (setjmp(d.errors.jump) != 0) {
        std::free(pixels);
        return failure(d, error);
    }
    if (!read_header(d, file, budget)) return Outcome::OverBudget;
    jpeg_start_decompress(&d.info);

    const std::size_t stride =
        std::size_t{d.info.output_width} * static_cast<std::size_t>(d.info.output_components);
    pixels = static_cast<std::uint8_t*>(std::malloc(stride * d.info.output_height));
    advise_huge_pages(pixels, stride * d.info.output_height);
    if (pixels == nullptr) return Outcome::OverBudget;
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = pixels + stride * d.info.output_scanline;
        jpeg_read_scanlines(&d.info, &row, 1);
    }
    jpeg_finish_decompress(&d.info);
    picture.pixels = pixels;
    picture.width = d.info.output_width;
    picture.height = d.info.output_height;
    picture.channels = d.info.output_components;
    if (is_cmyk(d.info)) {
        cmyk_to_rgb(pixels, std::size_t{d.info.output_width} * d.info.output_height,
                    d.info.saw_Adobe_marker != 0);
        picture.channels = 3;
    }
    return Outcome::Decoded;
}

struct RowReader::State {
    Decompressor d;
    bool started = false;
    std::vector<std::uint8_t> cmyk_row;  // four inks a pixel, before conversion
};

RowReader::RowReader() : state_(std::make_unique<State>()) {}

RowReader::~RowReader() = default;

Outcome RowReader::open(ByteView file, std::uint64_t budget, std::string& error) {
    Decompressor& d = state_->d;
    if (setjmp(d.errors.jump) != 0) return failure(d, error);
    if (!read_header(d, file, budget)) return Outcome::OverBudget;
    jpeg_calc_output_dimensions(&d.info);
    return Outcome::Decoded;
}

std::uint32_t RowReader::width() const {
    return state_->d.info.output_width;
}

std::uint32_t RowReader::height() const {
    return state_->d.info.output_height;
}

int RowReader::channels() const {
    return is_cmyk(state_->d.info) ? 3 : state_->d.info.output_components;
}

bool RowReader::over_budget() const {
    return state_->d.errors.over_budget;
}

bool RowReader::read_row(std::uint8_t* row, std::string& error) {
    State& s = *state_;
    Decompressor& d = s.d;
    if (setjmp(d.errors.jump) != 0) {
        failure(d, error);
        return false;
    }
    if (!s.started) {
        // Only now, so a caller that reads no row never pays for it: a progressive file is
        // read whole here, into the coefficients kept for its scans.
        s.started = true;
        jpeg_start_decompress(&d.info);
        if (is_cmyk(d.info)) s.cmyk_row.resize(std::size_t{d.info.output_width} * 4);
    }
    const bool cmyk = !s.cmyk_row.empty();
    JSAMPROW into = cmyk ? s.cmyk_row.data() : row;
    // A source in memory never suspends; no row is the caller asking past the end.
    if (jpeg_read_scanlines(&d.info, &into, 1) != 1) {
        error = "no more rows";
        return false;
    }
    if (cmyk) {
        cmyk_to_rgb(s.cmyk_row.data(), d.info.output_width, d.info.saw_Adobe_marker != 0);
        std::memcpy(row, s.cmyk_row.data(), std::size_t{d.info.output_width} * 3);
    }
    if (d.info.output_scanline == d.info.output_height) jpeg_finish_decompress(&d.info);
    return true;
}

}  // namespace pavon7::jpeg
