#include "pavon7/clock.hpp"

#include <ctime>
#include <limits>

namespace pavon7 {

std::uint32_t clamp_unix_seconds(std::int64_t seconds) {
    if (seconds < 0) return 0;
    if (seconds > std::numeric_limits<std::uint32_t>::max()) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(seconds);
}

std::uint32_t unix_now() {
    timespec now{};
    // CLOCK_REALTIME is UTC; it cannot fail with a valid clock id and buffer.
    clock_gettime(CLOCK_REALTIME, &now);
    return clamp_unix_seconds(static_cast<std::int64_t>(now.tv_sec));
}

}  // namespace pavon7
