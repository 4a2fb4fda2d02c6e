#pragma once

// Runs the console program as a user would: its own process, chosen environment, captured
// standard output and error, and a time bound.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavon7::cli::test {

struct RunResult {
    int exit_code = -1;  // -1 when it did not end by itself
    std::string out{};
    std::string err{};
    long peak_memory_kib = 0;  // the program's peak resident memory
};

struct RunOptions {
    std::map<std::string, std::string> env{};  // added to a minimal environment
    std::string stdin_text{};
    bool close_stdout_early = false;    // the reader of standard output goes away at once
    std::chrono::seconds timeout{240};  // a hang limit, far above a loaded sanitized run
};

// The environment a test run starts from: PATH, LANG, and the PC/SC socket and sanitizer options
// of the test's own environment.
std::map<std::string, std::string> minimal_environment();

// The argument and environment vectors of one run, as execve and posix_spawn take them.
class Launch {
  public:
    Launch(const std::string& binary, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env);
    char* const* argv() { return argv_.data(); }
    char* const* envp() { return envp_.data(); }

  private:
    std::vector<std::string> argv_text_;
    std::vector<std::string> env_text_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// The console program built with the tests.
RunResult run_pavon7(const std::vector<std::string>& args, const RunOptions& options = {});

// The first thing in a program's output that could act on a terminal: a control character
// other than the line break and tab, DEL, C1, a bidi or invisible format control, or bytes that
// are not UTF-8. Described with its offset; empty when there is none.
std::string terminal_control_in(std::string_view output);

}  // namespace pavon7::cli::test
