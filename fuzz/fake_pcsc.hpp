#pragma once

// A fake PC/SC service for the fuzz targets: the smart-card API's functions, defined here so
// that they take the place of the library's, answer from the fuzz input. Every answer keeps to
// what the API promises (nothing written past a buffer, only protocols that exist); return
// codes, reader lists, states, ATRs and replies are the input's.

#include <cstddef>

#include "fuzz_support.hpp"

namespace pavon7::fuzz {

// Answers from `input` until the next call; none: no PC/SC service at all.
void use_fake_pcsc(InputReader* input);

// Handles opened and not closed: contexts established and not released, cards connected and
// never disconnected.
struct FakePcscHandles {
    std::size_t open_contexts = 0;
    std::size_t open_cards = 0;
};
FakePcscHandles fake_pcsc_handles();

}  // namespace pavon7::fuzz
