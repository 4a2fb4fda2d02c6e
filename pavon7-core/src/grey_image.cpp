#include "pavon7/grey_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pavon7 {
namespace {

// Integer BT.709 weights out of 10000, so 8-bit and 16-bit samples convert exactly.
constexpr std::uint32_t WEIGHT_R = 2126;
constexpr std::uint32_t WEIGHT_G = 7152;
constexpr std::uint32_t WEIGHT_B = 722;
constexpr std::uint32_t WEIGHT_SUM = 10000;

template <typename Sample>
Sample load(const std::uint8_t* at) {
    Sample value;
    std::memcpy(&value, at, sizeof value);  // samples need not be aligned
    return value;
}

std::uint8_t u16_to_u8(std::uint32_t value) {
    return static_cast<std::uint8_t>((value * 255u + 32767u) / 65535u);
}

std::uint8_t unit_to_u8(float value) {
    if (!(value > 0.0f)) return 0;  // also NaN
    if (value >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

// Offsets of red, green and blue within a pixel, in samples.
struct ColourOrder {
    std::size_t r, g, b;
};

ColourOrder colour_order(PixelLayout layout) {
    if (layout == PixelLayout::Bgra) return {2, 1, 0};
    return {0, 1, 2};
}

// Pixels `first` to `first + count` of the picture into `out`.
template <typename Sample>
void convert(const ImageView& image, std::size_t first, std::size_t count, std::uint8_t* out) {
    const std::size_t channels = channel_count(image.layout);
    const std::size_t pixel_bytes = channels * sizeof(Sample);
    const std::uint8_t* in = image.data.data() + first * pixel_bytes;
    const bool grey = channels <= 2;
    const ColourOrder order = colour_order(image.layout);
    for (std::size_t i = 0; i < count; ++i, in += pixel_bytes) {
        if constexpr (std::is_same_v<Sample, float>) {
            float luma = load<float>(in);
            if (!grey) {
                const float r = load<float>(in + order.r * 4);
                const float g = load<float>(in + order.g * 4);
                const float b = load<float>(in + order.b * 4);
                luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
            }
            out[i] = unit_to_u8(luma);
        } else {
            std::uint32_t luma = load<Sample>(in);
            if (!grey) {
                const std::uint32_t r = load<Sample>(in + order.r * sizeof(Sample));
                const std::uint32_t g = load<Sample>(in + order.g * sizeof(Sample));
                const std::uint32_t b = load<Sample>(in + order.b * sizeof(Sample));
                luma = (WEIGHT_R * r + WEIGHT_G * g + WEIGHT_B * b + WEIGHT_SUM / 2) / WEIGHT_SUM;
            }
            if constexpr (sizeof(Sample) == 2) {
                out[i] = u16_to_u8(luma);
            } else {
                out[i] = static_cast<std::uint8_t>(luma);
            }
        }
    }
}

// Source pixels and normalised weights that make one output pixel.
struct Contribution {
    std::size_t first = 0;
    std::vector<float> weights;
};

// Triangle kernel 1 − |x|, stretched by the shrink ratio so every source pixel counts when
// shrinking.
std::vector<Contribution> contributions(std::uint32_t source, std::uint32_t target) {
    std::vector<Contribution> result(target);
    const float ratio = static_cast<float>(source) / static_cast<float>(target);
    const float scale = std::max(ratio, 1.0f);
    const float support = scale;
    for (std::uint32_t o = 0; o < target; ++o) {
        const float centre = (static_cast<float>(o) + 0.5f) * ratio;
        const auto left = static_cast<std::int64_t>(std::floor(centre - support));
        const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
        const std::int64_t first = std::max<std::int64_t>(left, 0);
        const std::int64_t end = std::min<std::int64_t>(right, source);
        auto& c = result[o];
        c.first = static_cast<std::size_t>(first);
        float sum = 0.0f;
        for (std::int64_t i = first; i < end; ++i) {
            const float distance = std::fabs((static_cast<float>(i) + 0.5f - centre) / scale);
            const float weight = std::max(0.0f, 1.0f - distance);
            c.weights.push_back(weight);
            sum += weight;
        }
        if (sum > 0.0f) {
            for (auto& w : c.weights) w /= sum;
        } else {
            // Unreachable for sane sizes: the nearest source pixel always lies inside the
            // support. Fall back to it rather than dividing by zero.
            c.first = std::min<std::size_t>(static_cast<std::size_t>(centre), source - 1);
            c.weights.assign(1, 1.0f);
        }
    }
    return result;
}

// The pointers never overlap, which lets the compiler work on many pixels at once; each sum
// is still taken in the same order.
void add_weighted_row(float* __restrict line, const std::uint8_t* __restrict source, float weight,
                      std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) line[x] += weight * source[x];
}

}  // namespace

void convert_pixels(const ImageView& image, std::size_t first, std::size_t count,
                    std::uint8_t* out) {
    switch (image.sample) {
        case SampleType::U8:
            if (image.layout == PixelLayout::Grey) {
                std::memcpy(out, image.data.data() + first, count);
            } else {
                convert<std::uint8_t>(image, first, count, out);
            }
            break;
        case SampleType::U16:
            convert<std::uint16_t>(image, first, count, out);
            break;
        case SampleType::F32:
            convert<float>(image, first, count, out);
            break;
    }
}

// How many source rows the longest run of `rows` takes: a ring that deep holds each row while
// output rows need it, as they take overlapping runs in increasing order.
std::size_t ring_depth(const std::vector<Contribution>& rows) {
    std::size_t depth = 1;
    for (const auto& r : rows) depth = std::max(depth, r.weights.size());
    return depth;
}

// The triangle-filter resize, with the source rows' `rows` contributions, over rows that
// `row(y)` hands out, in increasing y with overlaps; it stops at the first row that `row` has
// not got (nullptr), the copy then unfinished.
template <typename Rows>
GreyImage resize_rows(std::uint32_t width, const std::vector<Contribution>& rows, Rows row,
                      std::uint32_t new_width, std::uint32_t new_height) {
    GreyImage out{new_width, new_height, {}};
    const auto columns = contributions(width, new_width);

    // One output row at a time: the vertical pass of a row feeds its horizontal pass at once,
    // so the float buffer is one source row wide instead of a whole intermediate picture.
    std::vector<float> line(width);
    out.pixels.resize(std::size_t{new_width} * new_height);
    for (std::uint32_t y = 0; y < new_height; ++y) {
        std::ranges::fill(line, 0.0f);
        const auto& r = rows[y];
        for (std::size_t k = 0; k < r.weights.size(); ++k) {
            const std::uint8_t* source = row(r.first + k);
            if (source == nullptr) return out;
            const float weight = r.weights[k];
            add_weighted_row(line.data(), source, weight, width);
        }
        std::uint8_t* target = out.pixels.data() + std::size_t{y} * new_width;
        for (std::uint32_t x = 0; x < new_width; ++x) {
            const auto& c = columns[x];
            float sum = 0.0f;
            for (std::size_t k = 0; k < c.weights.size(); ++k)
                sum += c.weights[k] * line[c.first + k];
            target[x] = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
    return out;
}

std::optional<GreyImage> to_grey8(const ImageView& image) {
    if (image.data.size() < image.byte_size()) return std::nullopt;
    GreyImage grey{image.width, image.height, Bytes(std::size_t{image.width} * image.height)};
    if (grey.pixels.empty()) return grey;
    convert_pixels(image, 0, grey.pixels.size(), grey.pixels.data());
    return grey;
}

std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target_width) {
    if (width == 0) return 0;
    const float rows =
        static_cast<float>(target_width) / static_cast<float>(width) * static_cast<float>(height);
    return static_cast<std::uint32_t>(rows);
}

// Hand-written rather than taken from a library: the copy must follow one exact kernel and
// pass order (vertical, then horizontal), and the resizers at hand each use their own.
GreyImage resize_grey_triangle(std::uint32_t width, std::uint32_t height, ByteView pixels,
                               std::uint32_t new_width, std::uint32_t new_height) {
    if (width == 0 || height == 0 || new_width == 0 || new_height == 0 ||
        pixels.size() < std::uint64_t{width} * height) {
        return GreyImage{new_width, new_height, {}};
    }
    return resize_rows(
        width, contributions(height, new_height),
        [&](std::size_t y) { return pixels.data() + y * width; }, new_width, new_height);
}

GreyImage resize_to_grey_triangle(const ImageView& image, std::uint32_t new_width,
                                  std::uint32_t new_height) {
    if (image.width == 0 || image.height == 0 || new_width == 0 || new_height == 0 ||
        image.data.size() < image.byte_size()) {
        return GreyImage{new_width, new_height, {}};
    }
    if (image.layout == PixelLayout::Grey && image.sample == SampleType::U8) {
        return resize_grey_triangle(image.width, image.height, image.data, new_width, new_height);
    }
    // A ring of converted rows.
    const auto rows = contributions(image.height, new_height);
    const std::size_t depth = ring_depth(rows);
    Bytes ring(depth * image.width);
    std::vector<std::size_t> held(depth, SIZE_MAX);
    return resize_rows(
        image.width, rows,
        [&](std::size_t y) {
            const std::size_t slot = y % depth;
            std::uint8_t* row = ring.data() + slot * image.width;
            if (held[slot] != y) {
                convert_pixels(image, y * image.width, image.width, row);
                held[slot] = y;
            }
            return static_cast<const std::uint8_t*>(row);
        },
        new_width, new_height);
}

GreyImage resize_rows_to_grey_triangle(std::uint32_t width, std::uint32_t height,
                                       PixelLayout layout, SampleType sample,
                                       const std::function<bool(std::uint8_t*)>& next_row,
                                       std::uint32_t new_width, std::uint32_t new_height) {
    const std::size_t row_bytes = std::size_t{width} * channel_count(layout) * sample_bytes(sample);
    Bytes raw(row_bytes);
    bool failed = false;
    std::uint32_t read = 0;
    // The next source row, converted to grey into `out`; after a failure the rest are skipped.
    const auto read_next = [&](std::uint8_t* out) {
        if (!failed && !next_row(raw.data())) failed = true;
        if (!failed) convert_pixels(ImageView{width, 1, layout, sample, raw}, 0, width, out);
        ++read;
    };
    GreyImage copy{new_width, new_height, {}};
    if (width != 0 && height != 0 && new_width != 0 && new_height != 0) {
        // A ring of converted rows.
        const auto rows = contributions(height, new_height);
        const std::size_t depth = ring_depth(rows);
        Bytes ring(depth * width);
        copy = resize_rows(
            width, rows,
            [&](std::size_t y) -> const std::uint8_t* {
                while (read <= y && !failed) read_next(ring.data() + read % depth * width);
                // A damaged picture costs no more than the rows up to the damage.
                if (failed) return nullptr;
                return ring.data() + y % depth * width;
            },
            new_width, new_height);
    }
    Bytes rest(width);
    while (read < height && !failed) read_next(rest.data());
    return copy;
}

namespace {

// One row of the half-size copy; the pointers never overlap, which lets the compiler work on
// many pixels at once.
void halve_row(const std::uint8_t* __restrict upper, const std::uint8_t* __restrict lower,
               std::uint8_t* __restrict target, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        const unsigned sum = 0u + upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1];
        target[x] = static_cast<std::uint8_t>((sum + 2) / 4);
    }
}

}  // namespace

GreyImage half_size_grey(std::uint32_t width, std::uint32_t height, ByteView pixels) {
    GreyImage out{width / 2, height / 2, {}};
    out.pixels.resize(std::size_t{out.width} * out.height);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::uint8_t* upper = pixels.data() + std::size_t{2 * y} * width;
        halve_row(upper, upper + width, out.pixels.data() + std::size_t{y} * out.width, out.width);
    }
    return out;
}

}  // namespace pavon7
