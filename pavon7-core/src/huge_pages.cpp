#include "huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace pavon7 {

void advise_huge_pages(void* data, std::size_t size) noexcept {
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    constexpr std::size_t WORTH_IT = std::size_t{16} << 20;
    if (data == nullptr || size < WORTH_IT) return;
    // Only the whole huge pages inside the buffer: the advice covers pages, not bytes.
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (start + size) & ~(HUGE_PAGE - 1);
    if (end <= first) return;
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace pavon7
