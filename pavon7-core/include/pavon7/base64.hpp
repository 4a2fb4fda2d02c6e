#pragma once

#include <optional>
#include <string_view>

#include "pavon7/bytes.hpp"

namespace pavon7 {

// Strict standard Base64 (RFC 4648 section 4 alphabet). '=' padding is optional, but where it
// stands it must be canonical; non-zero leftover bits and any other character, white space
// included, are refused. The empty text gives no bytes.
std::optional<Bytes> decode_base64_strict(std::string_view text);

}  // namespace pavon7
