/*
 * Builds CliError values: usage errors with exit code 1, several lines joined by line breaks, and
 * token errors whose exit code EXIT_CODES gives by error kind.
 */
#include "cli_error.hpp"

#include <fmt/ranges.h>

#include <utility>
#include <variant>

namespace pavon7::cli {

// Adding an error kind without adding its exit code stops the build here.
static_assert(EXIT_CODES.size() == std::variant_size_v<TokenError::Variant>,
              "one exit code per error kind");

CliError usage_error(std::string text) {
    return CliError{std::move(text), 1};
}

CliError error_lines(std::vector<std::string> lines, std::uint8_t exit_code) {
    std::string message = fmt::format("{}", fmt::join(lines, "\n"));
    return CliError{std::move(message), exit_code, std::move(lines)};
}

CliError to_cli_error(TokenError error) {
    return CliError{error.display(), EXIT_CODES.at(error.kind())};
}

}  // namespace pavon7::cli
