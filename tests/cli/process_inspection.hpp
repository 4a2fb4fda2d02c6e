#pragma once

// Looks at a running program from outside, as another process on the machine could: its whole
// memory as it exits (a core image taken then), and its command line while it runs (`ps`).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

namespace pavon7::cli::test {

struct ExitImage {
    RunResult run{};
    // Copies of each marker in the process's memory at exit, its environment strings left
    // out (a variable the caller set is the caller's copy).
    std::map<std::string, std::size_t> copies{};
    // Of those, the copies inside the argument strings (what `ps` and /proc/PID/cmdline show).
    std::map<std::string, std::size_t> in_arguments{};
    // /proc/PID/cmdline at exit, NUL separators turned into spaces.
    std::string cmdline{};
    // Where each copy was found: "marker @ address (mapping)".
    std::vector<std::string> places{};
};

// Runs the program under ptrace and stops it as it exits, before its memory goes away, to
// count `markers` anywhere in its address space: heap, stacks, static data and its argument
// strings. `options.env` and `options.timeout` apply as for run_program; standard input is
// empty.
ExitImage run_to_exit_image(const std::string& binary, const std::vector<std::string>& args,
                            const std::vector<std::string>& markers,
                            const RunOptions& options = {});

// Starts the program, waits until its standard output or error holds `text`, then reads its
// /proc/PID/cmdline (NUL separators turned into spaces) and ends it. Nothing when the program
// ended or the time ran out first.
std::optional<std::string> cmdline_once_output_has(const std::string& binary,
                                                   const std::vector<std::string>& args,
                                                   const std::string& text,
                                                   const RunOptions& options = {});

}  // namespace pavon7::cli::test
