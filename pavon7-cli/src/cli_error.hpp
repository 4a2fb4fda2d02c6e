#pragma once

// The failure of a subcommand: the text the user sees and the exit code of the run.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "pavon7/error.hpp"

namespace pavon7::cli {

struct CliError {
    std::string message;
    std::uint8_t exit_code = 1;  // never 0
    // When the message has lines of its own (it is them joined by line breaks): the console
    // shows each as a line, where a line break from outside inside one is shown escaped.
    std::vector<std::string> lines{};

    bool operator==(const CliError&) const = default;
};

using CliResult = std::expected<void, CliError>;
template <typename T>
using CliValue = std::expected<T, CliError>;

// Indexed by the variant order of TokenError.
inline constexpr std::array<std::uint8_t, 13> EXIT_CODES{1, 3, 2, 2, 3, 6, 3, 2, 3, 4, 4, 4, 5};

CliError usage_error(std::string text);
// A message of several lines of its own.
CliError error_lines(std::vector<std::string> lines, std::uint8_t exit_code);
CliError to_cli_error(TokenError error);

}  // namespace pavon7::cli
