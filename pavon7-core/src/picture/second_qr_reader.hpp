#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pavon7/bytes.hpp"

namespace pavon7::detail {

// A code the second reader found: its raw payload and the four corners of the symbol as it
// gives them (x, y in picture pixels).
struct SecondReaderCode {
    std::string payload;
    std::array<std::pair<int, int>, 4> corners{};
};

// The codes that a second QR reader, with its own finder and sampling, takes from an 8-bit
// grey picture, in its order. It reads codes bent or seen at a slant that the first reader
// gives up on, and a whole sheet of codes in one pass whose finder patterns the first reader
// pairs wrongly; it runs only where finder patterns were seen.
std::vector<SecondReaderCode> read_with_second_reader(std::uint32_t width, std::uint32_t height,
                                                      ByteView pixels);

// Opens every text conversion the second reader may open while it reads, for a process that
// can open no file later. False when one is missing.
bool prepare_second_reader();

}  // namespace pavon7::detail
