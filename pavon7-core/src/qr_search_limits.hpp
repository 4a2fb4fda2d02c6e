#pragma once

// The limits a picture search process runs under. They come from the operating system, not
// from predicting the QR reader's work: no count of finder-like places can bound its search,
// whose time grows with the cube of what its own finder sees.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decoder_budget.hpp"
#include "pavon7/image.hpp"

namespace pavon7::detail {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
inline constexpr bool QR_SEARCH_SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
inline constexpr bool QR_SEARCH_SANITIZED = true;
#else
inline constexpr bool QR_SEARCH_SANITIZED = false;
#endif
#else
inline constexpr bool QR_SEARCH_SANITIZED = false;
#endif

// Sanitized code runs slower: our own code some five times on the largest real pictures, the
// libraries it calls not at all. Its limits grow by what that costs a real picture's search.
inline constexpr int QR_SEARCH_SLOWDOWN = QR_SEARCH_SANITIZED ? 4 : 1;

// CPU time of a search: a base and an allowance per megapixel of the decoded picture, a few
// times what the slowest real picture of that size takes, up to a cap near ten seconds.
inline constexpr std::chrono::milliseconds QR_SEARCH_CPU_BASE{1000};
inline constexpr std::chrono::milliseconds QR_SEARCH_CPU_PER_MEGAPIXEL{250};
inline constexpr std::chrono::milliseconds QR_SEARCH_CPU_CAP{8000};

constexpr std::chrono::milliseconds qr_search_cpu_limit(std::uint64_t pixels) {
    // Whole megapixels started; past a few hundred the cap holds anyway.
    const auto megapixels =
        static_cast<long>(std::min<std::uint64_t>((pixels + (1u << 20) - 1) >> 20, 1000));
    const std::chrono::milliseconds limit =
        std::min(QR_SEARCH_CPU_BASE + QR_SEARCH_CPU_PER_MEGAPIXEL * megapixels, QR_SEARCH_CPU_CAP);
    return limit * QR_SEARCH_SLOWDOWN;
}

// Before the picture's size is known.
inline constexpr std::chrono::milliseconds QR_SEARCH_CPU_MOST =
    QR_SEARCH_CPU_CAP * QR_SEARCH_SLOWDOWN;

// RLIMIT_CPU in whole seconds, past the precise CPU timer: SIGXCPU at the soft limit ends a
// process that got the timer's signal and did not die of it, the kernel's SIGKILL at the hard
// limit one that blocks both. The hard limit is what holds a process taken over: it stays
// within about a second of the timer.
constexpr std::chrono::seconds qr_search_cpu_soft_seconds(std::chrono::milliseconds limit) {
    return std::chrono::ceil<std::chrono::seconds>(limit);
}
constexpr std::chrono::seconds qr_search_cpu_hard_seconds(std::chrono::milliseconds limit) {
    return std::chrono::ceil<std::chrono::seconds>(limit + std::chrono::milliseconds(500));
}
// The lowest hard limit any picture gets: a SIGKILL at or past it is the kernel's.
inline constexpr std::chrono::seconds QR_SEARCH_CPU_HARD_LEAST =
    qr_search_cpu_hard_seconds(qr_search_cpu_limit(0));

// The parent's wall-clock deadline: a search that computes is stopped by its CPU limit well
// before; this one ends a process that waits on nothing, or one starved on a loaded machine.
inline constexpr std::chrono::milliseconds QR_SEARCH_WALL_DEADLINE =
    2 * QR_SEARCH_CPU_MOST + std::chrono::seconds(5);

// What the caller takes of the search process's messages (its standard error), which it shows
// escaped as any text from outside; the rest is read and dropped.
inline constexpr std::size_t QR_SEARCH_MESSAGES_MAX = std::size_t{64} << 10;

// Where the caller puts its process id for the search process, which checks that it still has
// that parent once it has asked to die with it.
inline constexpr std::string_view QR_SEARCH_CALLER_VARIABLE = "PAVON7_SEARCH_CALLER";

// Memory of a search process, beside the input it holds: the picture budget and the decoders'
// workspace, and room for the program, its libraries' data and the allocator's slack.
inline constexpr std::uint64_t QR_SEARCH_MEMORY_SLACK = 96ull << 20;
// Address space beside that memory: the program's and its libraries' code and constants, and
// its stack.
inline constexpr std::uint64_t QR_SEARCH_PROGRAM_SPACE = 64ull << 20;
inline constexpr std::uint64_t qr_search_memory_limit(std::uint64_t input_bytes) {
    return input_bytes + IMAGE_MEMORY_BUDGET + DECODER_WORKSPACE + QR_SEARCH_MEMORY_SLACK;
}

}  // namespace pavon7::detail
