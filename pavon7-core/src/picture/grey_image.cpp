#include "pavon7/grey_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "huge_pages.hpp"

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

// Triangle kernel 1 − |x|, stretched by the shrink ratio so every source pixel counts when
// shrinking. An output pixel's weights are made when it is made: a table of them all would
// grow with the source, whatever the picture turns out to hold.
class TriangleWeights {
  public:
    TriangleWeights(std::uint32_t source, std::uint32_t target)
        : source_(source),
          ratio_(static_cast<float>(source) / static_cast<float>(target)),
          scale_(std::max(ratio_, 1.0f)) {}

    // The first source pixel that output pixel `o` takes; `weights` becomes its normalised
    // weights, one a source pixel from there.
    std::size_t of(std::uint32_t o, std::vector<float>& weights) const {
        const float support = scale_;
        const float centre = (static_cast<float>(o) + 0.5f) * ratio_;
        const auto left = static_cast<std::int64_t>(std::floor(centre - support));
        const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
        const std::int64_t first = std::max<std::int64_t>(left, 0);
        const std::int64_t end = std::min<std::int64_t>(right, source_);
        weights.clear();
        float sum = 0.0f;
        for (std::int64_t i = first; i < end; ++i) {
            const float distance = std::fabs((static_cast<float>(i) + 0.5f - centre) / scale_);
            const float weight = std::max(0.0f, 1.0f - distance);
            weights.push_back(weight);
            sum += weight;
        }
        if (sum > 0.0f) {
            for (auto& w : weights) w /= sum;
            return static_cast<std::size_t>(first);
        }
        // Unreachable for sane sizes: the nearest source pixel always lies inside the
        // support. Fall back to it rather than dividing by zero.
        weights.assign(1, 1.0f);
        return std::min<std::size_t>(static_cast<std::size_t>(centre), source_ - 1);
    }

  private:
    std::uint32_t source_;
    float ratio_;
    float scale_;
};

// The weights of every output column in one flat table, sized exactly: about two a source
// column when shrinking, three an output column when growing.
struct ColumnWeights {
    std::vector<std::size_t> first;  // the first source column of each output column
    std::vector<std::size_t> start;  // where its weights start in `weights`; one more at the end
    std::vector<float> weights;

    ColumnWeights(std::uint32_t source, std::uint32_t target)
        : first(target), start(std::size_t{target} + 1) {
        const TriangleWeights kernel(source, target);
        std::vector<float> one;
        for (std::uint32_t x = 0; x < target; ++x) {
            first[x] = kernel.of(x, one);
            start[x + 1] = start[x] + one.size();
        }
        weights.resize(start[target]);
        for (std::uint32_t x = 0; x < target; ++x) {
            kernel.of(x, one);
            std::ranges::copy(one, weights.begin() + static_cast<std::ptrdiff_t>(start[x]));
        }
    }
};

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

namespace {

// Converted source rows, each held while output rows take it: they take overlapping runs in
// increasing order, so a ring as deep as the longest run holds them. It deepens when a run
// longer than any before comes, which spares working out the longest before the first row.
class RowRing {
  public:
    explicit RowRing(std::size_t width) : width_(width) {}

    // Room for the run [first, first + count), keeping the rows of it held already.
    void hold(std::size_t first, std::size_t count) {
        if (count <= depth_) return;
        // Not cleared: each row is written before it is read. A ring as large as a picture
        // (a wide one shrunk to a row) fills much faster in huge pages.
        auto rows = std::make_unique_for_overwrite<std::uint8_t[]>(count * width_);
        advise_huge_pages(rows.get(), count * width_);
        std::vector<std::size_t> held(count, SIZE_MAX);
        for (std::size_t slot = 0; slot < depth_; ++slot) {
            const std::size_t y = held_[slot];
            if (y == SIZE_MAX || y < first || y - first >= count) continue;
            std::memcpy(rows.get() + y % count * width_, rows_.get() + slot * width_, width_);
            held[y % count] = y;
        }
        rows_ = std::move(rows);
        held_ = std::move(held);
        depth_ = count;
    }

    // Row `y`, or nullptr when it is not held.
    const std::uint8_t* find(std::size_t y) const {
        return held_[y % depth_] == y ? rows_.get() + y % depth_ * width_ : nullptr;
    }

    // Where row `y` goes, in place of the row it takes the slot of.
    std::uint8_t* place(std::size_t y) {
        held_[y % depth_] = y;
        return rows_.get() + y % depth_ * width_;
    }

  private:
    std::size_t width_;
    std::size_t depth_ = 0;
    std::unique_ptr<std::uint8_t[]> rows_;
    std::vector<std::size_t> held_;
};

// The triangle-filter resize of a picture `width` × `height` over rows that `rows` hands out:
// `rows.hold(first, count)` before a run of rows is asked for, then `rows.row(y)` for each in
// increasing y, with overlaps. It stops at the first row that `row` has not got (nullptr),
// the copy then unfinished.
template <typename Rows>
GreyImage resize_rows(std::uint32_t width, std::uint32_t height, Rows& rows,
                      std::uint32_t new_width, std::uint32_t new_height) {
    GreyImage out{new_width, new_height, {}};
    const ColumnWeights columns(width, new_width);
    const TriangleWeights vertical(height, new_height);
    std::vector<float> weights;

    // One output row at a time: the vertical pass of a row feeds its horizontal pass at once,
    // so the float buffer is one source row wide instead of a whole intermediate picture.
    std::vector<float> line(width);
    // The copy grows as its rows are made, so that a picture which fails early costs only
    // those rows, and to its size at most.
    const std::size_t size = std::size_t{new_width} * new_height;
    for (std::uint32_t y = 0; y < new_height; ++y) {
        std::ranges::fill(line, 0.0f);
        const std::size_t first = vertical.of(y, weights);
        rows.hold(first, weights.size());
        for (std::size_t k = 0; k < weights.size(); ++k) {
            const std::uint8_t* source = rows.row(first + k);
            if (source == nullptr) return out;
            add_weighted_row(line.data(), source, weights[k], width);
        }
        const std::size_t made = out.pixels.size();
        if (out.pixels.capacity() - made < new_width)
            out.pixels.reserve(std::min(size, std::max(2 * made + (1u << 16), made + new_width)));
        out.pixels.resize(made + new_width);
        std::uint8_t* target = out.pixels.data() + made;
        for (std::uint32_t x = 0; x < new_width; ++x) {
            const float* w = columns.weights.data() + columns.start[x];
            const std::size_t taps = columns.start[x + 1] - columns.start[x];
            const float* from = line.data() + columns.first[x];
            float sum = 0.0f;
            for (std::size_t k = 0; k < taps; ++k) sum += w[k] * from[k];
            target[x] = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
    return out;
}

}  // namespace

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
    // The rows where they are.
    struct {
        const std::uint8_t* pixels;
        std::size_t width;
        void hold(std::size_t, std::size_t) {}
        const std::uint8_t* row(std::size_t y) const { return pixels + y * width; }
    } rows{pixels.data(), width};
    return resize_rows(width, height, rows, new_width, new_height);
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
    // Each row converted when first asked for, into a ring.
    struct {
        const ImageView& image;
        RowRing ring;
        void hold(std::size_t first, std::size_t count) { ring.hold(first, count); }
        const std::uint8_t* row(std::size_t y) {
            if (const std::uint8_t* held = ring.find(y)) return held;
            std::uint8_t* row = ring.place(y);
            convert_pixels(image, y * image.width, image.width, row);
            return row;
        }
    } rows{image, RowRing(image.width)};
    return resize_rows(image.width, image.height, rows, new_width, new_height);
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
        // Rows read in order into a ring: at most the picture in grey, a byte a pixel, which
        // the budget admits; all else the resize holds is a few rows wide, and the copy.
        struct {
            RowRing ring;
            std::uint32_t& next;  // the next row to read
            const bool& stopped;
            decltype(read_next)& read_into;
            void hold(std::size_t first, std::size_t count) { ring.hold(first, count); }
            const std::uint8_t* row(std::size_t y) {
                while (next <= y && !stopped) read_into(ring.place(next));
                // A damaged picture costs no more than the rows up to the damage.
                if (stopped) return nullptr;
                return ring.find(y);
            }
        } rows{RowRing(width), read, failed, read_next};
        copy = resize_rows(width, height, rows, new_width, new_height);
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
