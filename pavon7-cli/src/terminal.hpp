#pragma once

#include <optional>
#include <string>

namespace pavon7::cli {

struct ColourEnvironment {
    std::optional<std::string> no_color{};        // NO_COLOR
    std::optional<std::string> clicolor{};        // CLICOLOR
    std::optional<std::string> clicolor_force{};  // CLICOLOR_FORCE

    static ColourEnvironment from_process();
};

// NO_COLOR (non-empty) turns colour off, CLICOLOR_FORCE (not "0") turns it on even when the
// stream is no terminal, CLICOLOR=0 turns it off; otherwise colour exactly on a terminal.
bool use_colour(const ColourEnvironment& env, bool is_terminal);

bool is_terminal(int fd);

}  // namespace pavon7::cli
