#pragma once

// Scripts written for the older configuration script call the program with its options and
// no subcommand; this turns such an argument list into a call of the legacy subcommand.

#include <string>
#include <string_view>
#include <vector>

namespace pavon7::cli {

// Argument 0 (the program path) included; never fails.
std::vector<std::string> rewrite_legacy_args(std::vector<std::string> args);

// The option an old option form stands for ("-ka" is "--key-ascii"), or the word itself.
std::string_view current_option_form(std::string_view word);

}  // namespace pavon7::cli
