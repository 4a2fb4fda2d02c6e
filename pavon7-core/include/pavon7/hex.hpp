#pragma once

#include <string_view>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"

namespace pavon7 {

// Reads hex digits in pairs, high half first. White space, '-' and ':' are skipped wherever they
// stand and one leading "0x"/"0X" is dropped. The label names the field in failure texts
// ("{label}: not a valid hex string"). Nothing left gives an empty byte string.
Result<Bytes> parse_hex(std::string_view text, std::string_view label);

}  // namespace pavon7
