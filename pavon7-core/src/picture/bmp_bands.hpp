#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pavon7/bytes.hpp"
#include "stb_decoder.hpp"

namespace pavon7::stb {

// The rows of an uncompressed bitmap, decoded by stb a band at a time: each band is a copy of
// the file's headers and palette that gives the band's height, followed by the band's rows.
// The whole picture is never held. A palette is padded with black to 256 entries, so an index
// past its end is black rather than whatever stb's stack held. Alpha is kept as stb keeps it
// per band (it makes an alpha that is zero throughout opaque).
class BmpBands {
  public:
    // `file` has passed the checks made before stb decodes it whole, and `header` is stb's.
    // False for a layout not read this way (stb refuses those cheaply anyway).
    bool open(ByteView file, const Header& header);
    std::uint32_t width() const { return header_.width; }
    std::uint32_t height() const { return header_.height; }
    int channels() const { return header_.channels; }
    // The next row into `row` (width × channels bytes); false with `error` set on damage.
    bool read_row(std::uint8_t* row, std::string& error);

  private:
    bool make_prefix(std::uint64_t bits);
    bool decode_band(std::string& error);

    ByteView file_;
    Header header_;
    std::uint32_t offset_ = 0;  // where the pixel rows start
    std::uint32_t header_size_ = 0;
    bool top_down_ = false;
    std::uint64_t file_row_bytes_ = 0;
    std::uint32_t band_rows_ = 0;
    Bytes prefix_;  // headers and palette as each band's copy starts
    Bytes band_file_;
    std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> band_{nullptr, &free_pixels};
    std::uint32_t band_top_ = 0;  // first picture row of the band
    std::uint32_t band_height_ = 0;
    std::uint32_t next_row_ = 0;
};

}  // namespace pavon7::stb
