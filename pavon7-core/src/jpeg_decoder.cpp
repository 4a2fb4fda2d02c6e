#include "jpeg_decoder.hpp"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "decoder_budget.hpp"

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

}  // namespace

Outcome decode(ByteView file, std::uint64_t budget, Picture& picture, std::string& error) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    ProgressMonitor progress{};
    std::uint8_t* volatile pixels = nullptr;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = fail;
    errors.base.emit_message = on_message;
    errors.budget = budget;
    if (setjmp(errors.jump) != 0) {
        std::free(pixels);
        jpeg_destroy_decompress(&info);
        if (errors.over_budget) return Outcome::OverBudget;
        error = errors.message;
        return Outcome::Failed;
    }
    jpeg_create_decompress(&info);
    progress.base.progress_monitor = on_progress;
    progress.errors = &errors;
    info.progress = &progress.base;
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);

    if (picture_bytes(info) > budget) {
        jpeg_destroy_decompress(&info);
        return Outcome::OverBudget;
    }
    // The decoder's own buffers get what the picture leaves of the budget, plus the workspace:
    // a progressive file keeps every coefficient (2 bytes a sample), which may not fit.
    info.mem->max_memory_to_use =
        static_cast<long>(budget + DECODER_WORKSPACE - picture_bytes(info));
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    if (info.jpeg_color_space == JCS_GRAYSCALE) {
        info.out_color_space = JCS_GRAYSCALE;
    } else {
        info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    }
    jpeg_start_decompress(&info);

    const std::size_t stride =
        std::size_t{info.output_width} * static_cast<std::size_t>(info.output_components);
    pixels = static_cast<std::uint8_t*>(std::malloc(stride * info.output_height));
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&info);
        return Outcome::OverBudget;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    picture.pixels = pixels;
    picture.width = info.output_width;
    picture.height = info.output_height;
    picture.channels = info.output_components;
    if (cmyk) {
        cmyk_to_rgb(pixels, std::size_t{info.output_width} * info.output_height,
                    info.saw_Adobe_marker != 0);
        picture.channels = 3;
    }
    jpeg_destroy_decompress(&info);
    return Outcome::Decoded;
}

}  // namespace pavon7::jpeg
