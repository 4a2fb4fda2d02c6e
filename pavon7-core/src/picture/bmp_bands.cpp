#include "bmp_bands.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bmp_layout.hpp"

namespace pavon7::stb {
namespace {

// stb refuses a palette of more than 256 entries, so the pixels of a file it reads start
// within this many bytes.
constexpr std::uint32_t MOST_BEFORE_PIXELS = 64u << 10;
constexpr std::uint64_t BAND_BYTES = 4u << 20;
constexpr std::size_t PALETTE_ENTRIES = 256;

void store_le(Bytes& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

bool BmpBands::open(ByteView file, const Header& header) {
    if (file.size() < 30) return false;
    file_ = file;
    header_ = header;
    offset_ = bmp::load_le32(file, 10);
    const auto layout = bmp::read_layout(file);
    if (!layout) return false;
    header_size_ = layout->header_size;
    top_down_ = layout->top_down;
    const std::uint64_t rows = layout->rows;
    const std::uint64_t bits = layout->bits;
    if (rows != header.height || offset_ < 14 + header_size_ || offset_ > MOST_BEFORE_PIXELS) {
        return false;
    }
    file_row_bytes_ = (std::uint64_t{header.width} * bits + 31) / 32 * 4;
    if (file_row_bytes_ == 0 || offset_ > file.size() ||
        (file.size() - offset_) / file_row_bytes_ < rows) {
        return false;
    }
    if (!make_prefix(bits)) return false;
    const std::uint64_t row_bytes = std::max<std::uint64_t>(
        file_row_bytes_, std::uint64_t{header.width} * static_cast<std::uint64_t>(header.channels));
    band_rows_ = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(BAND_BYTES / row_bytes, 1, header.height));
    return true;
}

bool BmpBands::make_prefix(std::uint64_t bits) {
    prefix_.assign(file_.begin(), file_.begin() + offset_);
    if (bits > 8) return true;
    // The palette as stb counts it: it reads that many entries after the header and skips on
    // to the pixels, and paints an index past them from memory it never filled.
    const std::int64_t first = 14 + std::int64_t{header_size_};
    const std::int64_t offset = offset_;
    const bool os2 = header_size_ == 12;
    const std::int64_t entries = os2 ? (offset - 38) / 3 : (offset - first) / 4;
    if (entries <= 0 || entries > std::int64_t{PALETTE_ENTRIES}) return false;  // stb decides
    const std::size_t entry = os2 ? 3 : 4;
    // Padded with black to all 256 entries; the offset then counts them all (stb's count for
    // the old 12-byte header leaves 12 bytes after them).
    const auto palette_end =
        static_cast<std::size_t>(first) + static_cast<std::size_t>(entries) * entry;
    prefix_.resize(palette_end);
    prefix_.resize(static_cast<std::size_t>(first) + PALETTE_ENTRIES * entry + (os2 ? 12 : 0), 0);
    store_le(prefix_, 10, static_cast<std::uint32_t>(prefix_.size()), 4);
    return true;
}

bool BmpBands::decode_band(std::string& error) {
    band_top_ = next_row_;
    band_height_ = std::min(band_rows_, header_.height - band_top_);
    // A bottom-up file stores the band's rows last row first, as it does the whole picture.
    const std::uint64_t first_stored =
        top_down_ ? band_top_ : std::uint64_t{header_.height} - band_top_ - band_height_;
    const std::uint64_t stored_bytes = file_row_bytes_ * band_height_;
    band_file_.assign(prefix_.begin(), prefix_.end());
    const auto* rows = file_.data() + offset_ + first_stored * file_row_bytes_;
    band_file_.insert(band_file_.end(), rows, rows + stored_bytes);
    if (header_size_ == 12) {
        store_le(band_file_, 20, band_height_, 2);
    } else {
        const std::uint32_t height = top_down_ ? 0u - band_height_ : band_height_;
        store_le(band_file_, 22, height, 4);
    }
    const Header band_header{header_.width, band_height_, header_.channels};
    band_.reset(decode(band_file_, band_header, error));
    return band_ != nullptr;
}

bool BmpBands::read_row(std::uint8_t* row, std::string& error) {
    if (next_row_ >= header_.height) {
        error = "no more rows";
        return false;
    }
    if (next_row_ == 0 || next_row_ == band_top_ + band_height_) {
        if (!decode_band(error)) return false;
    }
    const std::size_t row_bytes =
        std::size_t{header_.width} * static_cast<std::size_t>(header_.channels);
    std::memcpy(row, band_.get() + row_bytes * (next_row_ - band_top_), row_bytes);
    ++next_row_;
    return true;
}

}  // namespace pavon7::stb
