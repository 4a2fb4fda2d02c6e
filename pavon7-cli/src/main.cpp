#include <cstddef>

#include "cli_main.hpp"
#include "pavon7/bytes.hpp"

namespace {

// Keys, PINs and seeds pass through stack frames of code that is not ours (the argument parser,
// the crypto library); once the run is over its dead frames are cleared, so no copy waits there
// until the process ends.
[[gnu::noinline]] void clear_used_stack() {
    constexpr std::size_t STACK_CLEARED = std::size_t{256} * 1024;
    unsigned char frames[STACK_CLEARED];
    pavon7::wipe_memory(frames, sizeof frames);
    asm volatile("" : : "r"(frames) : "memory");
}

}  // namespace

int main(int argc, char** argv) {
    const int code = pavon7::cli::cli_main(argc, argv);
    clear_used_stack();
    return code;
}
