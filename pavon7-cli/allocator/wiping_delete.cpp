// The console program's global operator new and delete: every block is wiped before it goes
// back to the C library. Keys, PINs and seeds pass through code that is not ours (the argument
// parser copies each word several times while it matches it) and whose temporaries would
// otherwise stay readable in freed memory until the process ends. Aligned forms are left to
// the runtime, which pairs them among themselves.

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "pavon7/bytes.hpp"

namespace {

void* allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* allocate(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    pavon7::wipe_memory(block, malloc_usable_size(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
    return allocate(size, tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return allocate(size, tag);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
