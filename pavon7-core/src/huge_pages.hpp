#pragma once

#include <cstddef>

namespace pavon7 {

// Asks the kernel to back a large buffer not yet written with huge pages. Filling a buffer of
// hundreds of MiB otherwise takes a page fault every 4 KiB, which cost more than decoding the
// largest pictures (a 510 MiB file took 2.6 s to read here, 0.7 s with huge pages). Advice
// only: smaller buffers, and systems without huge pages, are left as they are.
void advise_huge_pages(void* data, std::size_t size) noexcept;

}  // namespace pavon7
