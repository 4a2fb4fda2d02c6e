#pragma once

// A look at the heap from the outside: while a probe is armed, every block that C++ code frees
// through the global operator delete is searched for the probe's secret before it goes back.
// A hit is a copy of the secret that was freed without being wiped.

#include <cstddef>
#include <string_view>

#include "pavon7/bytes.hpp"

namespace pavon7::testing {

class FreedMemoryProbe {
  public:
    // One probe at a time, on any thread.
    explicit FreedMemoryProbe(ByteView secret);
    explicit FreedMemoryProbe(std::string_view secret);
    ~FreedMemoryProbe();
    FreedMemoryProbe(const FreedMemoryProbe&) = delete;
    FreedMemoryProbe& operator=(const FreedMemoryProbe&) = delete;

    // Freed blocks that held the secret so far.
    std::size_t hits() const;
};

}  // namespace pavon7::testing
