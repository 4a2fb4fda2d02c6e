#pragma once

// Scripts written for the older configuration script call the program with its options and
// no subcommand; this turns such an argument list into a call of the legacy subcommand.

#include <string>
#include <vector>

namespace pavon7::cli {

// Argument 0 (the program path) included; never fails.
std::vector<std::string> rewrite_legacy_args(std::vector<std::string> args);

}  // namespace pavon7::cli
