#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pavon7_shell {

// Z85 text of the bytes: every four bytes, read big-endian, become five base-85 digits, most
// significant first. None when the length is not a multiple of four.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace pavon7_shell
