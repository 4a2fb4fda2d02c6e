#pragma once

#include <string>
#include <string_view>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"

namespace pavon7 {

// Decodes a Base32 seed (RFC 4648 alphabet, any ASCII case). White space, '-' and '=' are
// skipped anywhere, leftover bits are dropped. A seed shorter than 20 bytes is extended with
// zero bytes to 20, which leaves its HMAC codes unchanged; the result is 1 to 63 bytes.
Result<Bytes> decode_base32(std::string_view text);

// Upper-case RFC 4648 Base32 without '=' padding.
std::string encode_base32(ByteView bytes);

}  // namespace pavon7
