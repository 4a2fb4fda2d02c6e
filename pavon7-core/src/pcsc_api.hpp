#pragma once

// The platform's smart-card API, seen from inside the library only.
#include <winscard.h>

#include <cstdint>

#include "pavon7/error.hpp"

namespace pavon7::pcsc {

// pcsc-lite returns its codes in a 64-bit LONG; the codes themselves are 32-bit values.
constexpr std::uint32_t code(LONG rv) noexcept {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(rv));
}

constexpr bool is(LONG rv, LONG expected) noexcept {
    return code(rv) == code(expected);
}

inline TokenError error(LONG rv) {
    return map_pcsc_error(code(rv));
}

}  // namespace pavon7::pcsc
