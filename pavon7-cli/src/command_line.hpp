#pragma once

// Parses the (already rewritten) argument list into `Cli`. The argument parser library sits
// behind this one function; help, version and usage errors come back as text with the exit
// code the process must end with, so the caller decides where they are written.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli_args.hpp"

namespace pavon7::cli {

// The two variables the program reads. A variable that is set counts, even when empty.
struct Environment {
    std::optional<std::string> reader{};  // PAVON7_READER
    std::optional<std::string> key{};     // PAVON7_KEY

    static Environment from_process();
};

// The parser's own ending of the run: help, version or a usage error.
struct ParserStop {
    int exit_code = 2;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

struct ParseStyle {
    bool colour_out = false;
    bool colour_err = false;
    // The rewrite for old scripts put "legacy" at position 1: positions named in errors
    // count the words as the user typed them.
    bool legacy_inserted = false;
};

// `args` holds argument 0 (the program path) first.
std::expected<Cli, ParserStop> parse_command_line(const std::vector<std::string>& args,
                                                  const Environment& env, ParseStyle style = {});

}  // namespace pavon7::cli
