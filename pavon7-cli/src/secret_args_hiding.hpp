#pragma once

// Once parsed, keys, PINs and seeds are overwritten in the process's own argument strings, as
// database clients do with passwords: a process listing (ps, /proc/PID/cmdline) taken while
// the program waits for a token no longer shows them. Option names and the other words stay.

#include <span>
#include <string_view>
#include <vector>

namespace pavon7::cli {

// `args` are the strings the process was started with, argument 0 first. Each word that is
// one of `secrets`, or holds one as the value joined to its option (`--key=...`, `-k...`,
// `-vK=...`), gets that value overwritten with 'x', its length kept.
void hide_secret_args(std::span<char*> args, const std::vector<std::string_view>& secrets);

}  // namespace pavon7::cli
