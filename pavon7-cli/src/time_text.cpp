/*
 * Formats UNIX seconds in UTC: whole days since 1970 are turned into a date by the standard
 * calendar types, and the seconds left over give the time of day.
 */
#include "time_text.hpp"

#include <fmt/format.h>

#include <chrono>

namespace pavon7::cli {

std::string format_utc(std::uint32_t seconds) {
    using namespace std::chrono;
    const sys_days day{days{seconds / 86400}};
    const year_month_day date{day};
    // Example: 90061 is day 1 plus 3661 s, which gives 1970-01-02 01:01:01.
    const std::uint32_t rest = seconds % 86400;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       rest / 3600, rest / 60 % 60, rest % 60);
}

}  // namespace pavon7::cli
