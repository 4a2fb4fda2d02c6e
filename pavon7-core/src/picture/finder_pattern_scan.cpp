#include "finder_pattern_scan.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pavon7/grey_image.hpp"

namespace pavon7::detail {
namespace {

// A pixel is dark or light against the mean of the 2 × RADIUS + 1 pixels around it in its
// row: with modules of up to 3 pixels the window spans a whole pattern. Larger modules are
// found on the half-size copies.
constexpr int RADIUS = 10;
// How far from that mean a pixel must be to change colour, so flat ground with grain does not
// break into runs.
constexpr int HYSTERESIS = 8;
// Least difference between the means of the light and the dark runs of a pattern.
constexpr int MIN_CONTRAST = 24;
// Smallest copy worth scanning, and the largest side the row sums are sized for (the reader
// searches harder only on pictures far smaller).
constexpr std::uint32_t MIN_SIDE = 48;
constexpr std::uint32_t MAX_SIDE = 1u << 16;
// Largest picture whose own pixels are scanned; larger ones start at the half-size copy.
constexpr std::uint64_t FULL_SCAN_MAX_AREA = 1'000'000;
// Finder-like places kept per polarity before the scan gives up telling them apart.
constexpr std::size_t MAX_CENTRES = 64;
// The QR reader's own smaller copies: a third of the size, while the larger side exceeds this.
constexpr std::uint32_t READER_COPY_FACTOR = 3;  // the column sums below add three
constexpr std::uint32_t READER_COPY_ABOVE = 500;
// Rows of the picture where the reader's most thorough search looks for finder patterns: the
// third of every three.
constexpr std::uint32_t READER_ROW_STEP = 3;
constexpr std::int8_t DARK = 1;
constexpr std::int8_t LIGHT = 2;

struct Level {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* pixels = nullptr;
    int scale = 1;  // level coordinates × scale are picture coordinates
};

struct Centre {
    int x = 0;
    int y = 0;
    int module = 0;  // in picture pixels, at least 1
};

class Scanner {
  public:
    // Looks for three patterns of one code, or with a `count_limit`, counts patterns up to it.
    explicit Scanner(std::size_t count_limit = 0) : count_limit_(count_limit) {}

    bool done() const {
        return count_limit_ > 0 ? found_[0].size() + found_[1].size() >= count_limit_ : triple_;
    }
    std::size_t count() const { return found_[0].size() + found_[1].size(); }

    void scan(const Level& level, std::uint32_t row_step, std::uint32_t first_row = 0) {
        prefix_.resize(level.width + 1);
        colour_.resize(level.width);
        for (std::uint32_t y = first_row; y < level.height && !done(); y += row_step) {
            scan_row(level, y);
        }
    }

  private:
    struct Run {
        int start = 0;
        int length = 0;
        int sum = 0;
    };

    void scan_row(const Level& level, std::uint32_t y) {
        const int width = static_cast<int>(level.width);
        const std::uint8_t* row = level.pixels + std::size_t{y} * level.width;
        std::uint32_t* prefix = prefix_.data();
        prefix[0] = 0;
        for (int x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + row[x];

        // Each pixel's colour against its window: DARK, LIGHT, or 0 when too close to call
        // (it then keeps the colour before it).
        std::int8_t* colour = colour_.data();
        const auto classify = [&](int x, int lo, int hi) {
            const int n = hi - lo;
            const int window = static_cast<int>(prefix[hi] - prefix[lo]);
            const int value = row[x] * n;
            colour[x] = static_cast<std::int8_t>((value < window - HYSTERESIS * n) * DARK +
                                                 (value > window + HYSTERESIS * n) * LIGHT);
        };
        const int edge = std::min(RADIUS, width);
        const int inner_end = std::max(edge, width - RADIUS);
        for (int x = 0; x < edge; ++x) classify(x, 0, std::min(width, x + RADIUS + 1));
        for (int x = edge; x < inner_end; ++x) classify(x, x - RADIUS, x + RADIUS + 1);
        for (int x = inner_end; x < width; ++x) classify(x, std::max(0, x - RADIUS), width);

        head_ = 0;
        std::int8_t current = LIGHT;
        int start = 0;
        for (int x = 0; x < width; ++x) {
            if (colour[x] == 0 || colour[x] == current) continue;
            if (x > start)
                close_run(level, static_cast<int>(y), Run{start, x - start, sum(start, x)});
            current = colour[x];
            start = x;
        }
        close_run(level, static_cast<int>(y), Run{start, width - start, sum(start, width)});
    }

    int sum(int start, int end) const {
        return static_cast<int>(prefix_[static_cast<std::size_t>(end)] -
                                prefix_[static_cast<std::size_t>(start)]);
    }

    void close_run(const Level& level, int y, const Run& run) {
        runs_[head_++ & 7] = run;
        // Grain makes short runs by the thousand: a centre under 3 pixels is none.
        if (head_ >= 5 && run_at(2).length >= 3) check(level, y);
    }

    // The i-th of the last five runs, oldest first.
    const Run& run_at(unsigned i) const { return runs_[(head_ - 5 + i) & 7]; }

    // The last five runs: 1:1:3:1:1 with the tolerance finder detectors use, the centre and
    // outer ring darker than the ring between them, or lighter (a code on a dark screen).
    void check(const Level& level, int y) {
        std::array<int, 5> lengths{};
        for (unsigned i = 0; i < 5; ++i) lengths[i] = run_at(i).length;
        const int total = lengths[0] + lengths[1] + lengths[2] + lengths[3] + lengths[4];
        const bool counting = count_limit_ > 0;
        const bool even = in_proportion(lengths, total);
        if (!even && !(counting && in_reader_proportion(lengths, 2))) return;
        const Row row{total, lengths[1] + lengths[3], even};
        const int outer_length = lengths[0] + lengths[2] + lengths[4];
        const int ring_length = lengths[1] + lengths[3];
        const int outer_mean = (run_at(0).sum + run_at(2).sum + run_at(4).sum) / outer_length;
        const int ring_mean = (run_at(1).sum + run_at(3).sum) / ring_length;
        if (std::abs(ring_mean - outer_mean) < MIN_CONTRAST) return;

        const bool dark_centre = outer_mean < ring_mean;
        const int threshold = (outer_mean + ring_mean) / 2;
        const int x = run_at(2).start + run_at(2).length / 2;
        int centre_y = 0;
        if (!cross_check(level, x, y, threshold, dark_centre, row, counting, centre_y)) return;
        if (counting && !star_check(level, x, centre_y, threshold, dark_centre, row)) {
            return;
        }
        add(found_[dark_centre ? 0 : 1],
            Centre{x * level.scale, centre_y * level.scale, std::max(1, total * level.scale / 7)});
    }

    // Within half a module of 1, 1, 3, 1, 1 modules (1½ for the centre), in sevenths of
    // `total` so the module size stays whole.
    static bool in_proportion(const std::array<int, 5>& lengths, int total) {
        if (total < 7) return false;
        const auto off = [&](int length, int modules) {
            return 2 * std::abs(length * 7 - modules * total);
        };
        return off(lengths[0], 1) < total && off(lengths[1], 1) < total &&
               off(lengths[2], 3) < 3 * total && off(lengths[3], 1) < total &&
               off(lengths[4], 1) < total;
    }

    // Nearer the tolerance of the reader, which takes patterns made uneven by print and light:
    // the dark runs 1:3:1 and the light ones 1:1, each with a module size of its own (ink
    // spread makes the dark ones thicker and the light ones thinner) up to 4 times the other,
    // each run within half its module and half a pixel. Patterns the count missed that way, by
    // the hundred, kept the reader busy for seconds. Dark modules of `least_module` pixels or
    // more: grain fits it often on smaller ones.
    static bool in_reader_proportion(const std::array<int, 5>& lengths, int least_module) {
        const int dark = lengths[0] + lengths[2] + lengths[4];  // 5 modules
        const int light = lengths[1] + lengths[3];              // 2 modules
        if (dark < 5 * least_module || light < 2 || dark > 10 * light || 5 * light > 8 * dark) {
            return false;
        }
        // In twentieths of a pixel for the dark runs and quarters for the light ones.
        const auto dark_fits = [&](int length, int modules) {
            return std::abs(20 * length - 4 * modules * dark) <= 2 * dark + 10;
        };
        const auto light_fits = [&](int length) {
            return std::abs(4 * length - 2 * light) <= light + 2;
        };
        return dark_fits(lengths[0], 1) && dark_fits(lengths[2], 3) && dark_fits(lengths[4], 1) &&
               light_fits(lengths[1]) && light_fits(lengths[3]);
    }

    // The runs of a pattern's row: their sum, the light ones' sum, and whether they are even
    // (in_proportion) or only fit the reader's tolerance.
    struct Row {
        int total = 0;
        int light = 0;
        bool even = true;
    };

    // Whether the runs of another line through a pattern, `length` long, fit as its row's do:
    // evenly, or within the reader's tolerance with the light runs taking the row's share to a
    // quarter of a module and a pixel. Ink spread is the same along every line through a
    // pattern; in grain, where the looser tolerance fits far more often, the lines are unalike.
    // An even row takes an uneven line only where pixels make it so: along a diagonal, where
    // the corners of the rings are smoothed (modules of 3 pixels or more), or squashed to
    // modules of a pixel or two, where each grey edge pixel counts (rows of more than 16).
    static bool fits_like_row(const std::array<int, 5>& lengths, int length, const Row& row,
                              bool diagonal = false) {
        const bool even = in_proportion(lengths, length);
        if (even && row.even) return true;
        const bool squashed = 5 * length < 3 * row.total && row.total > 16;
        if (!even && row.even && !diagonal && !squashed) return false;
        if (!even && !in_reader_proportion(lengths, squashed ? 1 : row.even ? 3 : 2)) return false;
        const int light = lengths[1] + lengths[3];
        const int pixels = squashed ? 2 : 1;
        return 28 * std::abs(light * row.total - row.light * length) <=
               row.total * (length + 28 * pixels);
    }

    // The five runs on the line through (x, y) in direction (dx, dy), (x, y) in the centre
    // part: false when a run reaches the edge or `limit` pixels.
    static bool line_runs(const Level& level, int x, int y, int dx, int dy, int threshold,
                          bool dark_centre, int limit, std::array<int, 5>& lengths, int& back) {
        const int width = static_cast<int>(level.width);
        const int height = static_cast<int>(level.height);
        const auto inside = [&](int px, int py) {
            return px >= 0 && px < width && py >= 0 && py < height;
        };
        const auto like_centre = [&](int px, int py) {
            return (level.pixels[std::size_t(py) * level.width + std::size_t(px)] < threshold) ==
                   dark_centre;
        };
        // Lengths of the centre part, the ring and the outer ring on one side, from part
        // `first` on.
        const auto walk = [&](int px, int py, int step, int first, std::array<int, 3>& parts) {
            for (int part = first; part < 3; ++part) {
                const bool want_centre = part != 1;
                int length = 0;
                while (inside(px, py) && like_centre(px, py) == want_centre && length <= limit) {
                    ++length;
                    px += step * dx;
                    py += step * dy;
                }
                if (length == 0 || length > limit || !inside(px, py)) return false;
                parts[std::size_t(part)] = length;
            }
            return true;
        };
        std::array<int, 3> before{};
        std::array<int, 3> after{};
        if (!like_centre(x, y) || !walk(x, y, -1, 0, before)) return false;
        // (x, y) may be the centre's last pixel: then the walk on starts in the ring.
        const int nx = x + dx;
        const int ny = y + dy;
        if (!inside(nx, ny) || !walk(nx, ny, 1, like_centre(nx, ny) ? 0 : 1, after)) return false;
        lengths = {before[2], before[1], before[0] + after[0], after[1], after[2]};
        back = before[0] - 1;
        return true;
    }

    // Down the column through the centre: the same runs on both sides of the row, in the same
    // proportions, and within 40 % of the row's size (a slant changes it, not more). Counting,
    // from a quarter to 4 times the row's size: the reader takes patterns squashed to a third
    // of their width or height.
    static bool cross_check(const Level& level, int x, int y, int threshold, bool dark_centre,
                            const Row& row, bool counting, int& centre_y) {
        const int total = row.total;
        std::array<int, 5> lengths{};
        int back = 0;
        if (!line_runs(level, x, y, 0, 1, threshold, dark_centre, 2 * total, lengths, back)) {
            return false;
        }
        const int vertical = lengths[0] + lengths[1] + lengths[2] + lengths[3] + lengths[4];
        if (counting ? 10 * vertical < 3 * total || 2 * vertical > 7 * total
                     : 5 * std::abs(vertical - total) >= 2 * total) {
            return false;
        }
        if (!fits_like_row(lengths, vertical, row)) return false;
        centre_y = y - back + lengths[2] / 2;
        return true;
    }

    // Along the row through the centre found down the column, and along both diagonals, as
    // the reader's own check goes: grain makes crosses of such runs now and then, seldom a
    // star. Counting needs it; the search for a code keeps the looser test that a steep slant
    // passes.
    static bool star_check(const Level& level, int x, int y, int threshold, bool dark_centre,
                           const Row& row) {
        const int total = row.total;
        for (const int dy : {0, 1, -1}) {
            std::array<int, 5> lengths{};
            int back = 0;
            if (!line_runs(level, x, y, 1, dy, threshold, dark_centre, 2 * total, lengths, back)) {
                return false;
            }
            const int length = lengths[0] + lengths[1] + lengths[2] + lengths[3] + lengths[4];
            const bool diagonal = dy != 0;
            const bool sized = diagonal ? 4 * length >= total && length <= 2 * total
                                        : 5 * std::abs(length - total) < 2 * total;
            if (!sized || !fits_like_row(lengths, length, row, diagonal)) return false;
        }
        return true;
    }

    void add(std::vector<Centre>& found, const Centre& centre) {
        for (const Centre& seen : found) {
            const int near = 4 * std::max(seen.module, centre.module);
            if (std::abs(seen.x - centre.x) < near && std::abs(seen.y - centre.y) < near) return;
        }
        if (count_limit_ > 0) {
            found.push_back(centre);
            return;
        }
        for (std::size_t i = 0; i < found.size() && !triple_; ++i) {
            for (std::size_t j = i + 1; j < found.size() && !triple_; ++j) {
                triple_ = could_be_one_code(found[i], found[j], centre);
            }
        }
        // A page of text can hold hundreds of such letters: past that many, call it a code
        // rather than compare them all.
        if (found.size() == MAX_CENTRES) triple_ = true;
        found.push_back(centre);
    }

    // Three finder patterns of one code: modules of about one size, at least 9 modules apart
    // (14 in the smallest code, less on a slant) and at most 200, and not in a line, as
    // letters along a line of text are.
    static bool could_be_one_code(const Centre& a, const Centre& b, const Centre& c) {
        const int smallest = std::min({a.module, b.module, c.module});
        const int largest = std::max({a.module, b.module, c.module});
        if (largest > 2 * smallest) return false;
        const std::int64_t module = (a.module + b.module + c.module) / 3;
        const auto squared = [](const Centre& p, const Centre& q) {
            const std::int64_t dx = p.x - q.x;
            const std::int64_t dy = p.y - q.y;
            return dx * dx + dy * dy;
        };
        const std::array<std::int64_t, 3> sides{squared(a, b), squared(b, c), squared(a, c)};
        const std::int64_t shortest = std::min({sides[0], sides[1], sides[2]});
        const std::int64_t longest = std::max({sides[0], sides[1], sides[2]});
        if (shortest < 81 * module * module || longest > 40'000 * module * module) return false;
        // Twice the triangle's area against its longest side squared: ½ for the right angle of
        // a code seen square-on, 0 for a line.
        const std::int64_t cross =
            std::abs(std::int64_t{b.x - a.x} * (c.y - a.y) - std::int64_t{b.y - a.y} * (c.x - a.x));
        return 5 * cross >= longest;
    }

    std::size_t count_limit_;
    bool triple_ = false;
    // Dark-centred patterns, then light-centred ones.
    std::array<std::vector<Centre>, 2> found_;
    std::vector<std::uint32_t> prefix_;
    std::vector<std::int8_t> colour_;
    std::array<Run, 8> runs_{};
    unsigned head_ = 0;
};

bool scannable(std::uint32_t width, std::uint32_t height, ByteView pixels) {
    return width >= MIN_SIDE && height >= MIN_SIDE && width <= MAX_SIDE && height <= MAX_SIDE &&
           pixels.size() >= std::uint64_t{width} * height;
}

// Hands each half-size copy of the picture, smallest last, to `scan` until the scanner is
// done or the copies get too small.
template <typename Scan>
void scan_copies(const Scanner& scanner, std::uint32_t width, std::uint32_t height, ByteView pixels,
                 Scan scan) {
    GreyImage copy{width, height, {}};
    ByteView source = pixels;
    for (int shift = 1;
         !scanner.done() && copy.width / 2 >= MIN_SIDE && copy.height / 2 >= MIN_SIDE; ++shift) {
        GreyImage smaller = half_size_grey(copy.width, copy.height, source);
        copy = std::move(smaller);
        source = copy.pixels;
        scan(Level{copy.width, copy.height, copy.pixels.data(), 1 << shift});
    }
}

// The same for the reader's own smaller copies: each pixel the rounded mean of a 3 × 3 block of
// the copy before, made while that copy's larger side exceeds READER_COPY_ABOVE.
template <typename Scan>
void scan_reader_copies(const Scanner& scanner, std::uint32_t width, std::uint32_t height,
                        ByteView pixels, Scan scan) {
    constexpr std::uint32_t factor = READER_COPY_FACTOR;
    GreyImage copy{width, height, {}};
    ByteView source = pixels;
    for (int scale = factor;
         !scanner.done() && std::max(copy.width, copy.height) > READER_COPY_ABOVE &&
         copy.width / factor >= MIN_SIDE && copy.height / factor >= MIN_SIDE;
         scale *= static_cast<int>(factor)) {
        GreyImage smaller{copy.width / factor, copy.height / factor, {}};
        smaller.pixels.resize(std::size_t{smaller.width} * smaller.height);
        // Column sums of each band of rows first: both loops work on many pixels at once.
        std::vector<std::uint16_t> columns(std::size_t{smaller.width} * factor);
        for (std::uint32_t y = 0; y < smaller.height; ++y) {
            const std::uint8_t* top = source.data() + std::size_t{y} * factor * copy.width;
            std::ranges::fill(columns, std::uint16_t{0});
            for (std::uint32_t ty = 0; ty < factor; ++ty) {
                const std::uint8_t* row = top + std::size_t{ty} * copy.width;
                for (std::size_t x = 0; x < columns.size(); ++x) columns[x] += row[x];
            }
            std::uint8_t* target = smaller.pixels.data() + std::size_t{y} * smaller.width;
            for (std::uint32_t x = 0; x < smaller.width; ++x) {
                const unsigned sum =
                    factor * factor / 2 + columns[3 * x] + columns[3 * x + 1] + columns[3 * x + 2];
                target[x] = static_cast<std::uint8_t>(sum / (factor * factor));
            }
        }
        copy = std::move(smaller);
        source = copy.pixels;
        scan(Level{copy.width, copy.height, copy.pixels.data(), scale});
    }
}

}  // namespace

bool may_hold_qr_code(std::uint32_t width, std::uint32_t height, ByteView pixels) {
    if (!scannable(width, height, pixels)) return false;
    Scanner scanner;
    // Every third row of the picture and every second of its copies: a finder pattern is at
    // least 7 rows tall. The picture itself only when small: in a large one, grain makes it the
    // costliest level, and codes with modules under 3 pixels there are read by the plain search.
    if (std::uint64_t{width} * height <= FULL_SCAN_MAX_AREA) {
        scanner.scan(Level{width, height, pixels.data(), 1}, 3);
    }
    scan_copies(scanner, width, height, pixels,
                [&](const Level& level) { scanner.scan(level, 2); });
    return scanner.done();
}

struct FinderCount::State {
    Level picture;
    std::size_t limit;
    Scanner scanner;
    bool countable;
    bool reader_rows_done = false;
};

FinderCount::FinderCount(std::uint32_t width, std::uint32_t height, ByteView pixels,
                         std::size_t limit)
    : state_(std::make_unique<State>(
          State{Level{width, height, pixels.data(), 1}, limit, Scanner(limit),
                limit > 0 && width >= 7 && height >= 7 && width <= MAX_SIDE &&
                    pixels.size() >= std::uint64_t{width} * height})) {}

FinderCount::~FinderCount() = default;

std::size_t FinderCount::total() const {
    const State& s = *state_;
    // Wider than the row sums hold: cannot tell, so taken as full.
    if (!s.countable) return s.picture.width > MAX_SIDE ? s.limit : 0;
    return std::min(s.scanner.count(), s.limit);
}

std::size_t FinderCount::reader_rows() {
    State& s = *state_;
    if (!s.countable || s.reader_rows_done) return total();
    s.reader_rows_done = true;
    s.scanner.scan(s.picture, READER_ROW_STEP, READER_ROW_STEP - 1);
    const Level& p = s.picture;
    scan_reader_copies(s.scanner, p.width, p.height,
                       ByteView(p.pixels, std::size_t{p.width} * p.height),
                       [&](const Level& level) { s.scanner.scan(level, 1); });
    return total();
}

std::size_t FinderCount::every_row() {
    reader_rows();
    State& s = *state_;
    if (!s.countable) return total();
    // The other rows: the harder searches read the picture at other rows, framed, halved and
    // by a second reader, and a pattern of 1-pixel modules shows on only three rows.
    for (std::uint32_t first = 0; first + 1 < READER_ROW_STEP; ++first) {
        s.scanner.scan(s.picture, READER_ROW_STEP, first);
    }
    const Level& p = s.picture;
    scan_copies(s.scanner, p.width, p.height, ByteView(p.pixels, std::size_t{p.width} * p.height),
                [&](const Level& level) { s.scanner.scan(level, 1); });
    return total();
}

std::size_t count_finder_like_places(std::uint32_t width, std::uint32_t height, ByteView pixels,
                                     std::size_t limit, CountCoverage coverage) {
    FinderCount count(width, height, pixels, limit);
    return coverage == CountCoverage::ReaderRows ? count.reader_rows() : count.every_row();
}

}  // namespace pavon7::detail
