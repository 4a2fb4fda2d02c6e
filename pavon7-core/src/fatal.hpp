#pragma once

#include <string_view>

namespace pavon7 {

// Ends the program: reserved for invariants that only a programming error (or a crypto
// library missing what the token needs) can break.
[[noreturn]] void fatal_programming_error(std::string_view what) noexcept;

}  // namespace pavon7
