/*
 * Decides whether to colour output from NO_COLOR, CLICOLOR and CLICOLOR_FORCE, read from the
 * environment, and from whether a descriptor is a terminal.
 */
#include "terminal.hpp"

#include <unistd.h>

#include <cstdlib>

namespace pavon7::cli {
namespace {

std::optional<std::string> variable(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

}  // namespace

ColourEnvironment ColourEnvironment::from_process() {
    return {variable("NO_COLOR"), variable("CLICOLOR"), variable("CLICOLOR_FORCE")};
}

bool use_colour(const ColourEnvironment& env, bool terminal) {
    // NO_COLOR is checked first, so it wins over CLICOLOR_FORCE.
    if (env.no_color && !env.no_color->empty()) return false;
    if (env.clicolor_force && !env.clicolor_force->empty() && *env.clicolor_force != "0")
        return true;
    if (env.clicolor && *env.clicolor == "0") return false;
    return terminal;
}

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

}  // namespace pavon7::cli
