#pragma once

// JSON that may hold secrets (seeds in Base32 and hex): every block it ever frees, its texts,
// their growth while the text is written, its arrays and objects, is wiped first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pavon7/bytes.hpp"

namespace pavon7_gui {

template <typename T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* block, std::size_t n) noexcept {
        pavon7::wipe_memory(block, n * sizeof(T));
        std::allocator<T>().deallocate(block, n);
    }

    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Keys in insertion order, as the answers list them.
using SecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, WipedString, bool,
                                        std::int64_t, std::uint64_t, double, WipingAllocator>;

}  // namespace pavon7_gui
