#pragma once

#include <cstdint>

#include "pavon7/error.hpp"

namespace pavon7_gui {

// Code length of a profile: 4, 6, 8 or 10 digits.
pavon7::Status check_digits(std::uint8_t digits);

}  // namespace pavon7_gui
