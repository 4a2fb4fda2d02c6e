/*
 * Replaces the global operator new and delete so that, while a FreedMemoryProbe is armed, each
 * block freed through them is searched for the probe's secret before it goes back to malloc. The
 * secret, its length, the armed flag and the hit count live in one shared static record. The
 * constructor fills that record, the destructor disarms it, and hits() reads the count.
 */
#include "freed_memory_probe.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace pavon7::testing {
namespace {

// Secrets longer than this are refused by the constructor, since the copy lives in a fixed array.
constexpr std::size_t kMaxSecret = 64;

struct Armed {
    std::atomic<bool> on{false};
    unsigned char secret[kMaxSecret] = {};
    std::size_t length = 0;
    std::atomic<std::size_t> hits{0};
};

// A function-local static is built on first use, so it exists even for allocations made during
// other static initialisation.
Armed& armed() {
    static Armed state;
    return state;
}

void inspect(void* block) noexcept {
    Armed& state = armed();
    if (block == nullptr || !state.on.load(std::memory_order_acquire)) return;
    // Searches the whole usable size, which may exceed what was requested, so leftover bytes past
    // the requested end count too.
    const std::size_t size = malloc_usable_size(block);
    if (memmem(block, size, state.secret, state.length) != nullptr) ++state.hits;
}

void* allocate(std::size_t size) {
    // A zero-byte request still gets a distinct block, since operator new must not return null.
    // Failure throws at once.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void release(void* block) noexcept {
    inspect(block);
    std::free(block);
}

}  // namespace

FreedMemoryProbe::FreedMemoryProbe(ByteView secret) {
    Armed& state = armed();
    if (secret.empty() || secret.size() > kMaxSecret || state.on.load()) {
        throw std::logic_error("freed memory probe: one probe of 1 to 64 bytes at a time");
    }
    std::memcpy(state.secret, secret.data(), secret.size());
    state.length = secret.size();
    state.hits = 0;
    // Release pairs with the acquire in inspect, so a thread that sees the flag also sees the
    // secret and length written before it.
    state.on.store(true, std::memory_order_release);
}

FreedMemoryProbe::FreedMemoryProbe(std::string_view secret)
    : FreedMemoryProbe(
          ByteView(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size())) {}

FreedMemoryProbe::~FreedMemoryProbe() {
    armed().on.store(false, std::memory_order_release);
}

std::size_t FreedMemoryProbe::hits() const {
    return armed().hits.load();
}

}  // namespace pavon7::testing

// The replaced global allocation functions; the array and aligned forms not replaced here
// end in these or keep to their own pairs.
void* operator new(std::size_t size) {
    return pavon7::testing::allocate(size);
}
void* operator new[](std::size_t size) {
    return pavon7::testing::allocate(size);
}
void operator delete(void* block) noexcept {
    pavon7::testing::release(block);
}
void operator delete[](void* block) noexcept {
    pavon7::testing::release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    pavon7::testing::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    pavon7::testing::release(block);
}
