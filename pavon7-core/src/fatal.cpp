/*
 * Writes the reason to stderr, length-bounded because a string_view need not end in NUL, flushes,
 * then aborts.
 */
#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace pavon7 {

void fatal_programming_error(std::string_view what) noexcept {
    std::fprintf(stderr, "fatal programming error: %.*s\n", static_cast<int>(what.size()),
                 what.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace pavon7
