#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pavon7/bytes.hpp"

namespace pavon7::detail {

// The raw payloads that a second QR reader, with its own finder and sampling, takes from an
// 8-bit grey picture, in its order. It reads codes bent or seen at a slant that the first
// reader gives up on, at several times the first reader's cost, so it runs last and only
// where finder patterns were seen.
std::vector<std::string> read_with_second_reader(std::uint32_t width, std::uint32_t height,
                                                 ByteView pixels);

// Opens the text conversions the second reader opens on every read, for a process that can
// open no file later. False when one is missing.
bool prepare_second_reader();

}  // namespace pavon7::detail
