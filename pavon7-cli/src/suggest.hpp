#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavon7::cli {

// The candidate closest to a mistyped word, when one is close enough to be a likely typo.
std::optional<std::string> closest_match(std::string_view word,
                                         const std::vector<std::string>& candidates);

}  // namespace pavon7::cli
