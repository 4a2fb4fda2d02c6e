#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/Quadrilateral.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <optional>

#include "decoder_budget.hpp"
#include "finder_pattern_scan.hpp"
#include "pavon7/grey_image.hpp"
#include "pavon7/image_decode.hpp"
#include "pavon7/qr.hpp"
#include "pavon7/reduced_image.hpp"
#include "second_qr_reader.hpp"
#include "utf8_reader.hpp"

namespace pavon7 {
namespace {

using detail::is_valid_utf8;

// The reader indexes pixels with int; larger pictures are beyond it.
bool fits_reader(std::uint32_t width, std::uint32_t height) {
    return width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX &&
           std::uint64_t{width} * height <= INT_MAX;
}

// Tallest picture that gets the harder searches: a long scrolled capture stays cheap.
constexpr std::uint32_t QR_HARDER_MAX_HEIGHT = 4 * QR_RETRY_WIDTH;

// Finder-like places in a picture from which no search of it ends within its CPU limit (1.25 s
// for a megapixel), so it is refused at once. Measured without a count: forms of radio
// buttons, the cheapest a place, took 0.3 s at 219 places and reach the limit near 370; tiled
// patterns of 3-pixel modules, the costliest, 0.55 s at 169 and 1.5 s at 256. Between, the
// search process's CPU limit stops what does not end.
constexpr std::size_t QR_BUSY_LIMIT = 384;

// What a search holds beside the grey picture, in bytes a pixel: the reader's black-and-white
// copy and its smaller copies, the finder count's copies, and for pictures that get the harder
// searches the framed and half-size copies.
constexpr std::uint64_t SEARCH_BYTES_PER_PIXEL = 2;

// All that reading a picture may hold: the picture budget and the decoders' workspace.
constexpr std::uint64_t READING_MEMORY = IMAGE_MEMORY_BUDGET + DECODER_WORKSPACE;

enum class Effort { Thorough, Quick };

TokenError too_busy() {
    return invalid_parameter(std::string(QR_PICTURE_TOO_BUSY));
}

// A code the reader found: its payload and the corners of the symbol in the picture searched.
struct FoundCode {
    std::string payload;
    ZXing::Position corners;
};

// One search of the whole picture with one way of telling dark from light. A quick search
// scans fewer rows for finder patterns and skips the reader's own downscaled copies.
std::vector<FoundCode> read_codes(std::uint32_t width, std::uint32_t height,
                                  const std::uint8_t* pixels, ZXing::Binarizer binarizer,
                                  Effort effort) {
    std::vector<FoundCode> codes;
    if (!fits_reader(width, height)) return codes;
    const bool thorough = effort == Effort::Thorough;
    const ZXing::DecodeHints hints = ZXing::DecodeHints()
                                         .setFormats(ZXing::BarcodeFormat::QRCode)
                                         .setBinarizer(binarizer)
                                         .setTryHarder(thorough)
                                         .setTryDownscale(thorough);
    const ZXing::ImageView view(pixels, static_cast<int>(width), static_cast<int>(height),
                                ZXing::ImageFormat::Lum);
    ZXing::Results results;
    try {
        results = ZXing::ReadBarcodes(view, hints);
    } catch (const std::exception&) {
        return codes;  // a reader failure is a picture without readable code
    }
    for (const auto& result : results) {
        if (!result.isValid() || result.format() != ZXing::BarcodeFormat::QRCode) continue;
        // The raw payload: the reader's text output would transcode other character sets.
        const auto& bytes = result.bytes();
        std::string payload(bytes.begin(), bytes.end());
        if (is_valid_utf8(payload)) codes.push_back({std::move(payload), result.position()});
    }
    return codes;
}

std::vector<std::string> read_pass(std::uint32_t width, std::uint32_t height,
                                   const std::uint8_t* pixels, ZXing::Binarizer binarizer,
                                   Effort effort) {
    std::vector<std::string> texts;
    for (auto& code : read_codes(width, height, pixels, binarizer, effort)) {
        texts.push_back(std::move(code.payload));
    }
    return texts;
}

// Two finds are one symbol when they hold the same payload and the centre of one lies within
// the other; the same payload elsewhere is another code (a sheet may show one account twice).
bool same_symbol(const FoundCode& a, const FoundCode& b) {
    return a.payload == b.payload && (ZXing::IsInside(ZXing::Center(a.corners), b.corners) ||
                                      ZXing::IsInside(ZXing::Center(b.corners), a.corners));
}

// Paints a found code white, a tenth beyond its corners so the edges of its finder patterns
// go with it; its quiet zone keeps the neighbours clear of that.
void paint_out(GreyImage& picture, const ZXing::Position& corners) {
    const auto centre = ZXing::Center(corners);
    std::array<std::pair<double, double>, 4> grown{};
    for (std::size_t i = 0; i < 4; ++i) {
        grown[i] = {centre.x + 1.1 * (corners[i].x - centre.x),
                    centre.y + 1.1 * (corners[i].y - centre.y)};
    }
    double left = grown[0].first, right = left, top = grown[0].second, bottom = top;
    for (const auto& [x, y] : grown) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    const auto clamp = [](double value, std::uint32_t size) {
        return static_cast<std::uint32_t>(std::clamp(value, 0.0, static_cast<double>(size)));
    };
    // Inside where the pixel is on the same side of all four edges.
    const auto inside = [&](double x, double y) {
        int positive = 0;
        int negative = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& [ax, ay] = grown[i];
            const auto& [bx, by] = grown[(i + 1) % 4];
            const double cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
            positive += cross >= 0;
            negative += cross <= 0;
        }
        return positive == 4 || negative == 4;
    };
    for (std::uint32_t y = clamp(top, picture.height); y < clamp(bottom + 1, picture.height); ++y) {
        for (std::uint32_t x = clamp(left, picture.width); x < clamp(right + 1, picture.width);
             ++x) {
            if (inside(static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5)) {
                picture.pixels[std::size_t{y} * picture.width + x] = 255;
            }
        }
    }
}

// A part of a picture: left, top, width, height.
struct Region {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Narrowest white band taken as a gutter between codes: the quiet zones of two codes of
// 1-pixel modules. A light line all across a code of large modules is rare, and one only keeps
// that code from this search; the searches of the whole picture had it before.
constexpr std::uint32_t MIN_GUTTER = 8;
// A pixel this light or lighter is ground.
constexpr std::uint8_t GUTTER_LIGHT = 160;

// The parts of `region` that white bands all across it separate, cut in the bands' middles so
// each part keeps half the band as its quiet zone; rows first, then columns, then rows of each
// part again, three cuts deep. Parts without a dark pixel, or smaller than the smallest code, are
// left out. Hand-written: the reader has no such split, and it is a few loops.
void split_at_gutters(const GreyImage& picture, const Region& region, bool across_rows, int depth,
                      bool other_way_tried, std::vector<Region>& parts) {
    const std::uint32_t length = across_rows ? region.height : region.width;
    const auto dark_in_line = [&](std::uint32_t i) {
        if (across_rows) {
            const std::uint8_t* row =
                picture.pixels.data() + std::size_t{region.top + i} * picture.width + region.left;
            return std::any_of(row, row + region.width,
                               [](std::uint8_t value) { return value < GUTTER_LIGHT; });
        }
        for (std::uint32_t y = 0; y < region.height; ++y) {
            const std::size_t at = std::size_t{region.top + y} * picture.width + region.left + i;
            if (picture.pixels[at] < GUTTER_LIGHT) return true;
        }
        return false;
    };
    std::vector<Region> pieces;
    std::uint32_t start = 0;  // of the current piece
    std::uint32_t first_dark = length;
    std::uint32_t light_run = 0;
    const auto close = [&](std::uint32_t end) {
        if (first_dark >= end) return;  // all light
        pieces.push_back(across_rows
                             ? Region{region.left, region.top + start, region.width, end - start}
                             : Region{region.left + start, region.top, end - start, region.height});
    };
    for (std::uint32_t i = 0; i < length; ++i) {
        if (!dark_in_line(i)) {
            ++light_run;
            continue;
        }
        if (light_run >= MIN_GUTTER && first_dark < i) {
            const std::uint32_t cut = i - light_run / 2;
            close(cut);
            start = cut;
            first_dark = length;
        }
        first_dark = std::min(first_dark, i);
        light_run = 0;
    }
    close(length);
    for (const Region& piece : pieces) {
        if (piece.width < 21 || piece.height < 21) continue;
        // A part cut this way may be cut the other way; a region no band crosses this way is
        // tried the other way once.
        const bool cut = pieces.size() > 1;
        if (depth > 0 && (cut || !other_way_tried)) {
            split_at_gutters(picture, piece, !across_rows, depth - 1, !cut, parts);
        } else {
            parts.push_back(piece);
        }
    }
}

bool add_new(std::vector<FoundCode>& found, std::vector<FoundCode> codes) {
    bool added = false;
    for (auto& code : codes) {
        const bool known = std::ranges::any_of(
            found, [&](const FoundCode& seen) { return same_symbol(seen, code); });
        if (known) {
            wipe(code.payload);
            continue;
        }
        found.push_back(std::move(code));
        added = true;
    }
    return added;
}

// The codes in each part of the picture that white gutters separate, in picture coordinates.
std::vector<FoundCode> read_parts(const GreyImage& picture) {
    std::vector<Region> parts;
    split_at_gutters(picture, Region{0, 0, picture.width, picture.height}, true, 3, false, parts);
    std::vector<FoundCode> codes;
    if (parts.size() < 2) return codes;
    for (const Region& part : parts) {
        GreyImage copy{part.width, part.height, Bytes(std::size_t{part.width} * part.height)};
        for (std::uint32_t y = 0; y < part.height; ++y) {
            std::copy_n(
                picture.pixels.data() + std::size_t{part.top + y} * picture.width + part.left,
                part.width, copy.pixels.data() + std::size_t{y} * part.width);
        }
        for (auto& code : read_codes(copy.width, copy.height, copy.pixels.data(),
                                     ZXing::Binarizer::LocalAverage, Effort::Thorough)) {
            for (auto& corner : code.corners) {
                corner.x += static_cast<int>(part.left);
                corner.y += static_cast<int>(part.top);
            }
            codes.push_back(std::move(code));
        }
    }
    return codes;
}

// The second reader's codes that are valid UTF-8, their corners in order around the code.
std::vector<FoundCode> read_codes_second(std::uint32_t width, std::uint32_t height,
                                         ByteView pixels) {
    std::vector<FoundCode> codes;
    for (auto& code : detail::read_with_second_reader(width, height, pixels)) {
        if (!is_valid_utf8(code.payload)) {
            wipe(code.payload);
            continue;
        }
        double cx = 0;
        double cy = 0;
        for (const auto& [x, y] : code.corners) {
            cx += x / 4.0;
            cy += y / 4.0;
        }
        // Its corners come in an order of its own; the tests of inside want them around.
        std::ranges::sort(code.corners, {}, [&](const std::pair<int, int>& point) {
            return std::atan2(point.second - cy, point.first - cx);
        });
        ZXing::Position corners;
        for (std::size_t i = 0; i < 4; ++i) {
            corners[i] = ZXing::PointI{code.corners[i].first, code.corners[i].second};
        }
        codes.push_back({std::move(code.payload), corners});
    }
    return codes;
}

// Finder-like places past which the second reader reads a picture first: the first reader's
// time grows with the cube of them, and a sheet of some 30 codes or more costs it past a
// second, where the second reader takes a whole sheet in a fraction of that.
constexpr std::size_t SECOND_READER_FIRST_ABOVE = 96;

// More finder-like places than the codes found account for (three each, or one code's when
// none was found): a sheet of codes, some of which the search has not read yet.
bool places_unaccounted(std::size_t finder_like_places, std::size_t codes) {
    return finder_like_places > 3 * std::max<std::size_t>(codes, 1);
}

// The plain search, then again on a copy with the codes found painted out, until a search
// finds nothing new: on a sheet of codes the finder patterns of neighbours line up as well as
// a code's own, and the reader spends them on corners of no code and misses codes. When that
// ends with finder-like places left over, each part that white gutters separate is searched on
// its own, where no neighbour's patterns are. Only while the finder-like places outnumber
// those of the codes found: a picture of one code costs one search. Where places are still
// unaccounted for, the second reader reads the whole picture too, and its codes not found yet
// follow; on a picture of many places it reads first, and the first reader's searches go over
// what it left. What it tells: whether the second reader read this picture, and whether the
// first reader found any code in it.
struct Reading {
    bool second_read = false;
    bool first_found = false;
};

std::vector<FoundCode> read_every_code(std::uint32_t width, std::uint32_t height, ByteView pixels,
                                       std::size_t finder_like_places, Reading& reading) {
    reading.second_read = finder_like_places > SECOND_READER_FIRST_ABOVE;
    auto found =
        reading.second_read ? read_codes_second(width, height, pixels) : std::vector<FoundCode>{};
    const std::size_t second_codes = found.size();
    if (found.empty()) {
        found = read_codes(width, height, pixels.data(), ZXing::Binarizer::LocalAverage,
                           Effort::Thorough);
    }
    std::optional<GreyImage> rest;
    bool parts_searched = false;
    for (std::size_t painted = 0; !found.empty() && finder_like_places > 3 * found.size();) {
        if (!rest) {
            rest = GreyImage{width, height,
                             Bytes(pixels.begin(), pixels.begin() + std::size_t{width} * height)};
        }
        for (; painted < found.size(); ++painted) paint_out(*rest, found[painted].corners);
        if (add_new(found, read_codes(width, height, rest->pixels.data(),
                                      ZXing::Binarizer::LocalAverage, Effort::Thorough))) {
            continue;
        }
        if (parts_searched) break;
        parts_searched = true;
        if (!add_new(found, read_parts(*rest))) break;
    }
    reading.first_found = found.size() > second_codes;
    if (!reading.second_read && places_unaccounted(finder_like_places, found.size())) {
        reading.second_read = true;
        add_new(found, read_codes_second(width, height, pixels));
    }
    return found;
}

std::vector<std::string> payloads(std::vector<FoundCode> codes) {
    std::vector<std::string> texts;
    for (auto& code : codes) texts.push_back(std::move(code.payload));
    return texts;
}

// The picture inside a white margin: a code cropped to its edge gets back the quiet zone the
// reader looks for. Such codes fill small pictures, so the margin follows the picture's size
// up to a cap that keeps the copy of a large one barely larger.
GreyImage with_margin(std::uint32_t width, std::uint32_t height, ByteView pixels) {
    const std::uint32_t margin = std::min(std::max(width, height) / 10 + 8, 32u);
    GreyImage out{width + 2 * margin, height + 2 * margin, {}};
    out.pixels.assign(std::size_t{out.width} * out.height, 255);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::copy_n(pixels.data() + std::size_t{y} * width, width,
                    out.pixels.data() + std::size_t{y + margin} * out.width + margin);
    }
    return out;
}

// Searches that run only when the plain one found nothing, each for what defeats it in real
// pictures, and only where finder patterns show that a code may be: a picture without code
// then costs one scan more than the plain search, and the searches themselves may cost more.
Result<std::vector<std::string>> search_harder(std::uint32_t width, std::uint32_t height,
                                               ByteView pixels, detail::FinderCount& count,
                                               bool second_read) {
    if (!detail::may_hold_qr_code(width, height, pixels)) return std::vector<std::string>{};
    // These searches read other rows and copies than the plain one: where they would meet
    // more finder-like places than pictures of codes hold, the picture is taken as busy too.
    if (count.every_row() >= QR_BUSY_LIMIT) return std::unexpected(too_busy());

    // Faint or unevenly lit codes, and codes cropped to the edge: one threshold for the
    // whole picture, from its histogram, with a quiet zone added around it.
    GreyImage framed = with_margin(width, height, pixels);
    auto texts = read_pass(framed.width, framed.height, framed.pixels.data(),
                           ZXing::Binarizer::GlobalHistogram, Effort::Quick);
    if (!texts.empty()) return texts;

    // Sensor noise, JPEG blocks, dotted or rounded modules.
    if (width >= 2 && height >= 2) {
        const GreyImage half = half_size_grey(width, height, pixels);
        texts = read_pass(half.width, half.height, half.pixels.data(),
                          ZXing::Binarizer::LocalAverage, Effort::Quick);
        if (!texts.empty()) return texts;
    }

    // Light modules on a dark ground (dark-mode screens); the margin turns dark with it.
    for (auto& value : framed.pixels) value = static_cast<std::uint8_t>(255 - value);
    texts = read_pass(framed.width, framed.height, framed.pixels.data(),
                      ZXing::Binarizer::GlobalHistogram, Effort::Quick);
    if (!texts.empty()) return texts;

    // Bent paper, a steep slant, faint print: the second reader, at several plain searches'
    // cost, unless it read the picture already.
    if (second_read) return texts;
    for (auto& code : read_codes_second(width, height, pixels)) {
        texts.push_back(std::move(code.payload));
    }
    return texts;
}

// The codes of a grey picture, as decode_qr_grids reads them, with their corners.
Result<std::vector<FoundCode>> find_codes(std::uint32_t width, std::uint32_t height,
                                          ByteView pixels, Reading& reading) {
    if (!fits_reader(width, height) || pixels.size() < std::uint64_t{width} * height) {
        return std::vector<FoundCode>{};
    }
    // Beyond this size the search would take seconds and memory far past the picture budget.
    if (std::uint64_t{width} * height > QR_SEARCH_MAX_PIXELS) return std::vector<FoundCode>{};
    // The reader tries every three finder-like places as the corners of a code, so its time
    // grows with the cube of their number: a small file tiled with such patterns kept it busy
    // for hours. Pictures of codes hold a few of them, text a few more.
    detail::FinderCount count(width, height, pixels, QR_BUSY_LIMIT);
    const std::size_t finder_like_places = count.reader_rows();
    if (finder_like_places >= QR_BUSY_LIMIT) return std::unexpected(too_busy());
    auto codes = read_every_code(width, height, pixels, finder_like_places, reading);
    // Wider pictures are searched harder only on decode_qr_image's copy at the retry width;
    // with the height bounded too, the extra copies and searches stay small.
    if (!codes.empty() || width > QR_RETRY_WIDTH || height > QR_HARDER_MAX_HEIGHT) return codes;
    auto texts = search_harder(width, height, pixels, count, reading.second_read);
    if (!texts) return std::unexpected(std::move(texts.error()));
    // Where in the picture these lie is not kept: nothing was found before them.
    for (auto& text : *texts) codes.push_back({std::move(text), {}});
    return codes;
}

// Whether a search of a picture of `pixels` pixels fits beside the `held` bytes (the picture,
// and its grey copy if it needs one).
bool search_fits(std::uint64_t pixels, std::uint64_t held) {
    return pixels <= QR_SEARCH_MAX_PIXELS && held <= READING_MEMORY &&
           fits_in(pixels, SEARCH_BYTES_PER_PIXEL, READING_MEMORY - held);
}

// Size of the copy searched in place of a picture too large to search whole: the largest that
// the search admits, and that fits beside the picture with its search. A small code in a large
// photo keeps modules of several pixels there, where the retry width shrinks them below two.
std::pair<std::uint32_t, std::uint32_t> reduced_size(std::uint32_t width, std::uint32_t height,
                                                     std::uint64_t picture_bytes) {
    const std::uint64_t room = picture_bytes < READING_MEMORY ? READING_MEMORY - picture_bytes : 0;
    const std::uint64_t most = std::min(QR_SEARCH_MAX_PIXELS, room / (SEARCH_BYTES_PER_PIXEL + 1));
    const std::uint64_t area = std::uint64_t{width} * height;
    if (area <= most) return {width, height};
    const double shrink = std::sqrt(static_cast<double>(most) / static_cast<double>(area));
    auto new_width = static_cast<std::uint32_t>(width * shrink);
    auto new_height = static_cast<std::uint32_t>(height * shrink);
    // Rounding may leave the product a little above the most.
    while (std::uint64_t{new_width} * new_height > most) {
        if (new_width >= new_height) {
            --new_width;
        } else {
            --new_height;
        }
    }
    return {new_width, new_height};
}

// For a picture too large to search whole, the size of the copy searched in its place.
std::optional<std::pair<std::uint32_t, std::uint32_t>> size_if_too_large(const ImageView& image) {
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    const bool grey_already = image.layout == PixelLayout::Grey && image.sample == SampleType::U8;
    if (search_fits(pixels, image.byte_size() + (grey_already ? 0 : pixels))) return std::nullopt;
    return reduced_size(image.width, image.height, image.byte_size());
}

// A grey picture searched whole, and when that finds nothing in a picture wider than the retry
// width, once more on a copy at that width, `retry_height` rows tall. Where only the second
// reader found codes in the whole picture, the copy is searched too, and its codes not found
// yet follow. `release` lets the picture go once the copy is made.
Result<std::vector<std::string>> search_with_retry(std::uint32_t width, std::uint32_t height,
                                                   ByteView grey, std::uint32_t retry_height,
                                                   const std::function<void()>& release) {
    Reading reading;
    auto whole = find_codes(width, height, grey, reading);
    const bool found = whole && !whole->empty();
    if ((found && reading.first_found) || width <= QR_RETRY_WIDTH) {
        if (!whole) return std::unexpected(std::move(whole.error()));
        return payloads(std::move(*whole));
    }

    // The copy may show a code where the whole picture was empty or too busy; a picture
    // busy at both sizes is refused as such.
    const GreyImage smaller =
        resize_grey_triangle(width, height, grey, QR_RETRY_WIDTH, retry_height);
    release();
    // The second reader too: at this size it reads some codes it missed in the whole picture.
    Reading again;
    auto retry = find_codes(smaller.width, smaller.height, smaller.pixels, again);
    if (found) {
        if (retry) {
            // The copy's corners in the whole picture's pixels.
            const double sx = static_cast<double>(width) / smaller.width;
            const double sy = static_cast<double>(height) / smaller.height;
            for (auto& code : *retry) {
                for (auto& corner : code.corners) {
                    corner.x = static_cast<int>(corner.x * sx);
                    corner.y = static_cast<int>(corner.y * sy);
                }
            }
            add_new(*whole, std::move(*retry));
        }
        return payloads(std::move(*whole));
    }
    if (retry && retry->empty() && !whole) return std::unexpected(std::move(whole.error()));
    if (!retry) return std::unexpected(std::move(retry.error()));
    return payloads(std::move(*retry));
}

// A picture too large to search whole: its largest copy, then the retry copy made from it.
Result<std::vector<std::string>> search_reduced(GreyImage copy, std::uint32_t width,
                                                std::uint32_t height) {
    if (copy.width == 0 || copy.height == 0) return std::vector<std::string>{};
    return search_with_retry(copy.width, copy.height, copy.pixels,
                             scaled_height(width, height, QR_RETRY_WIDTH),
                             [&copy] { copy.pixels = Bytes(); });
}

}  // namespace

Result<std::vector<std::string>> decode_qr_grids(std::uint32_t width, std::uint32_t height,
                                                 ByteView pixels) {
    Reading reading;
    auto codes = find_codes(width, height, pixels, reading);
    if (!codes) return std::unexpected(std::move(codes.error()));
    return payloads(std::move(*codes));
}

Result<std::vector<std::string>> decode_qr_image(const ImageView& image) {
    if (image.width == 0 || image.height == 0 || image.data.size() < image.byte_size()) {
        return std::vector<std::string>{};
    }
    if (const auto size = size_if_too_large(image)) {
        // Too large to search whole in bounded time and memory: smaller copies, the first made
        // from a few rows at a time, are searched instead.
        return search_reduced(resize_to_grey_triangle(image, size->first, size->second),
                              image.width, image.height);
    }
    std::optional<GreyImage> converted;
    ByteView grey;
    if (image.layout == PixelLayout::Grey && image.sample == SampleType::U8) {
        grey = image.data;  // already what the reader takes
    } else {
        converted = to_grey8(image);
        if (!converted) return std::vector<std::string>{};
        grey = converted->pixels;
    }
    return search_with_retry(image.width, image.height, grey,
                             scaled_height(image.width, image.height, QR_RETRY_WIDTH),
                             [&converted] { converted.reset(); });
}

Result<std::vector<std::string>> decode_qr_image_bytes(ByteView file,
                                                       const PictureSizeObserver& on_size) {
    bool size_told = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const auto tell_size = [&](std::uint32_t picture_width, std::uint32_t picture_height) {
        if (size_told) return;
        size_told = true;
        width = picture_width;
        height = picture_height;
        if (on_size) on_size(width, height);
    };
    // A picture searched only reduced is decoded straight into its largest copy: decoding it
    // whole took most of its time and memory.
    auto reduced = decode_image_reduced(file, [&](const ImageView& header) {
        tell_size(header.width, header.height);
        return size_if_too_large(header);
    });
    if (!reduced) return std::unexpected(std::move(reduced.error()));
    if (*reduced) return search_reduced(std::move(**reduced), width, height);
    auto image = decode_image(file);
    if (!image) return std::unexpected(std::move(image.error()));
    tell_size(image->width(), image->height());
    return decode_qr_image(image->view());
}

}  // namespace pavon7
