#include <alloca.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cli_main.hpp"
#include "pavon7/bytes.hpp"

namespace {

constexpr std::size_t STACK_CLEARED = std::size_t{256} * 1024;
// Left untouched below the cleared part, so the clear's own calls, and a signal arriving
// meanwhile with the whole vector state, never meet the stack limit.
constexpr std::size_t STACK_MARGIN = std::size_t{16} * 1024;

// How much of the stack below `here` can be cleared without growing the stack past its limit,
// which the kernel counts from the top of the stack, above the argument strings.
std::size_t clearable_stack(std::uintptr_t here) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY) return STACK_CLEARED;
    // The program's path is the first string the kernel lays down, a pointer below the top.
    const auto* path = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    const long page = ::sysconf(_SC_PAGESIZE);
    if (path == nullptr || page <= 0) return 0;
    const auto mask = static_cast<std::uintptr_t>(page) - 1;
    const std::uintptr_t top =
        (reinterpret_cast<std::uintptr_t>(path) + std::strlen(path) + 1 + sizeof(void*) + mask) &
        ~mask;
    if (top <= here) return 0;
    const std::uintptr_t used = top - here + STACK_MARGIN;
    if (used >= limit.rlim_cur) return 0;
    return std::min<std::uintptr_t>(STACK_CLEARED, limit.rlim_cur - used);
}

// Keys, PINs and seeds pass through stack frames of code that is not ours (the argument parser,
// the crypto library); once the run is over its dead frames are cleared, so no copy waits there
// until the process ends.
[[gnu::noinline]] void clear_used_stack() {
    const std::size_t size =
        clearable_stack(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
    if (size == 0) return;
    void* frames = alloca(size);
    pavon7::wipe_memory(frames, size);
    asm volatile("" : : "r"(frames) : "memory");
}

#if defined(__x86_64__)
[[gnu::noinline, gnu::target("avx512f")]] void clear_avx512_registers() {
    asm volatile(
        "vzeroall\n\t"
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31"
        :
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20",
          "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30",
          "xmm31");
}

[[gnu::noinline, gnu::target("avx")]] void clear_avx_registers() {
    asm volatile("vzeroall"
                 :
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                   "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

[[gnu::noinline]] void clear_sse_registers() {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
        "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
        "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
        "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, "
        "%%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, "
        "%%xmm14\n\t"
        "pxor %%xmm15, %%xmm15"
        :
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}
#endif

// The C library's vectorised string functions leave pieces of the arguments in the vector
// registers (with AVX-512 in zmm16-31, which vzeroall leaves alone). The exit handlers' first
// calls into lazily bound libraries (the C++ runtime's stream flushes) go through the loader's
// resolver, which saves those registers on the stack just cleared.
void clear_vector_registers() {
#if defined(__x86_64__)
    // Each check also asks whether the kernel keeps that register state.
    if (__builtin_cpu_supports("avx512f")) {
        clear_avx512_registers();
    } else if (__builtin_cpu_supports("avx")) {
        clear_avx_registers();
    } else {
        clear_sse_registers();
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const int code = pavon7::cli::cli_main(argc, argv);
    clear_used_stack();
    clear_vector_registers();
    return code;
}
