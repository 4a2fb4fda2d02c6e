#pragma once

#include <cstdint>
#include <string>

namespace pavon7::cli {

// "YYYY-MM-DD hh:mm:ss" of UNIX seconds in UTC, without a zone mark.
std::string format_utc(std::uint32_t seconds);

}  // namespace pavon7::cli
