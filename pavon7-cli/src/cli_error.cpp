#include "cli_error.hpp"

#include <variant>

namespace pavon7::cli {

static_assert(EXIT_CODES.size() == std::variant_size_v<TokenError::Variant>,
              "one exit code per error kind");

CliError usage_error(std::string text) {
    return CliError{std::move(text), 1};
}

CliError to_cli_error(TokenError error) {
    return CliError{error.display(), EXIT_CODES.at(error.kind())};
}

}  // namespace pavon7::cli
