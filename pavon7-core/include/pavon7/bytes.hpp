#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pavon7 {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Upper-case hex, two digits a byte, no separators.
std::string to_hex(ByteView bytes);

// Decodes UTF-8, replacing every invalid sequence by U+FFFD (maximal subparts, as the
// Unicode standard recommends).
std::string utf8_lossy(ByteView bytes);
std::string utf8_lossy(std::string_view text);

// Wipes a buffer that held key material.
void wipe_memory(void* data, std::size_t size) noexcept;
void wipe(Bytes& bytes) noexcept;
void wipe(std::string& text) noexcept;
void wipe(std::vector<std::string>& texts) noexcept;

}  // namespace pavon7
