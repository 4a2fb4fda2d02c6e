#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "cli_error.hpp"
#include "pavon7/bytes.hpp"

namespace pavon7::cli {

// Fills as much of the buffer as it can in one call; returns the count, or -1 with errno set.
using RandomFill = std::function<long(std::span<std::uint8_t>)>;

// The operating system's random source (getrandom).
long system_random_fill(std::span<std::uint8_t> buffer);

// Exactly `count` random bytes, or a failure: a partly filled or zeroed seed is never returned.
CliValue<Bytes> random_bytes(std::size_t count, const RandomFill& fill = system_random_fill);

}  // namespace pavon7::cli
