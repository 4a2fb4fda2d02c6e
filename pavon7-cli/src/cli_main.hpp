#pragma once

#include <cstdint>

namespace pavon7::cli {

// The whole run of the console program; returns the exit code.
std::uint8_t cli_main(int argc, char** argv);

}  // namespace pavon7::cli
