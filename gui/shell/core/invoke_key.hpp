#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pavon7_shell {

// The per-run key every page call must carry: 16 random bytes as 20 Z85 characters. Never
// shown or stored. The random source throws when it fails.
std::string make_invoke_key(const std::function<void(std::span<std::uint8_t>)>& fill_random);

// Whether a call's key equals the run's key, compared in constant time; a missing key never.
bool invoke_key_matches(std::string_view expected, std::optional<std::string_view> given);

}  // namespace pavon7_shell
