#pragma once

#include <cstdint>
#include <string>

#include "pavon7/bytes.hpp"

namespace pavon7 {

// The code the token shows for a seed at a UNIX time: RFC 6238 over HMAC-SHA1 or HMAC-SHA256,
// 30- or 60-second steps from T0 = 0, zero-filled to `digits` decimal digits (4, 6, 8 or 10 in
// practice; 0 gives the empty text).
std::string totp_code(ByteView seed, bool sha256, bool step60, std::uint8_t digits,
                      std::uint64_t time);

}  // namespace pavon7
