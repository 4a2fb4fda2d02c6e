#pragma once

#include <cstdint>

namespace pavon7 {

// The system clock as UNIX seconds (UTC), clamped to 0..4294967295.
std::uint32_t unix_now();

// The clamping of unix_now: before 1970 gives 0, past the 32-bit range its maximum.
std::uint32_t clamp_unix_seconds(std::int64_t seconds);

}  // namespace pavon7
