/*
 * Runs a program as a child process with its standard input, output and error wired to pipes. It
 * feeds the given input text, collects both outputs until they close or a deadline passes, then
 * reaps the child, killing it if it outlives the deadline. Launch holds the argument and
 * environment strings together with the pointer arrays into them that posix_spawn takes.
 * options.env overrides entries of minimal_environment. terminal_control_in scans captured output
 * separately.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "pavon7/bytes.hpp"

namespace pavon7::cli::test {
namespace {

// Both ends are close-on-exec. The child keeps only the ends duplicated onto its descriptors 0, 1
// and 2, because dup2 clears that flag on the copy. Ends are closed by run_program through
// close_fd, not by the Pipe itself.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_end = fds[0];
        write_end = fds[1];
    }
};

// Setting -1 makes a second call a no-op, and lets the read loop treat -1 as "already closed".
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Only these three variables are copied from the test's environment, and only when set; nothing
// else of it reaches the child.
std::map<std::string, std::string> minimal_environment() {
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
    for (const char* name : {"PCSCLITE_CSOCK_NAME", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env[name] = value;
    }
    return env;
}

// All strings are stored before any pointer is taken into them, since growing argv_text_ or
// env_text_ afterwards could move them. The trailing nullptr ends each array as posix_spawn
// requires.
Launch::Launch(const std::string& binary, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
    argv_text_.push_back(binary);
    argv_text_.insert(argv_text_.end(), args.begin(), args.end());
    for (std::string& arg : argv_text_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    for (const auto& [name, value] : env) env_text_.push_back(name + "=" + value);
    for (std::string& entry : env_text_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
}

RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                      const RunOptions& options) {
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read_end, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);

    // Entries in options.env replace same-named entries of the base environment rather than adding
    // duplicates.
    std::map<std::string, std::string> env = minimal_environment();
    for (const auto& [name, value] : options.env) env[name] = value;
    Launch launch(binary, args, env);

    // Closed before the program starts, so its first write finds no reader whatever the timing.
    if (options.close_stdout_early) close_fd(out.read_end);

    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, binary.c_str(), &actions, nullptr, launch.argv(), launch.envp());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: an open write end here would keep its pipe from ever
    // reporting end-of-file, and the read loop would run to the deadline.
    close_fd(in.read_end);
    close_fd(out.write_end);
    close_fd(err.write_end);
    if (spawned != 0) throw std::runtime_error("spawn " + binary);

    // The test never dies of a write to a program that stopped reading.
    ::signal(SIGPIPE, SIG_IGN);
    // A program that stops reading early just gets no more (EPIPE): that is not a failure.
    std::string_view unsent = options.stdin_text;
    // Partial writes are resumed and EINTR is retried. Any other failure, such as EPIPE, stops
    // feeding.
    while (!unsent.empty()) {
        const ssize_t sent = ::write(in.write_end, unsent.data(), unsent.size());
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        unsent.remove_prefix(static_cast<std::size_t>(sent));
    }
    // Closing the write end gives the child end-of-file on its standard input.
    close_fd(in.write_end);

    RunResult result;
    // One deadline bounds both the reading and the reaping below.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::array<char, 4096> buffer{};
    while (out.read_end >= 0 || err.read_end >= 0) {
        std::vector<pollfd> fds;
        if (out.read_end >= 0) fds.push_back({out.read_end, POLLIN, 0});
        if (err.read_end >= 0) fds.push_back({err.read_end, POLLIN, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // A timeout or an interrupted poll just goes round again to recheck the deadline.
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
        for (const pollfd& p : fds) {
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = ::read(p.fd, buffer.data(), buffer.size());
            std::string& target = p.fd == out.read_end ? result.out : result.err;
            int& fd = p.fd == out.read_end ? out.read_end : err.read_end;
            // A read of 0 after the child closes its end retires that pipe. The loop ends once
            // both are retired.
            if (n <= 0) {
                close_fd(fd);
            } else {
                target.append(buffer.data(), static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    // Polls for the exit every 2 ms. Past the deadline the child is killed and reaped, and the
    // result keeps exit_code -1.
    for (;;) {
        rusage usage{};
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            result.peak_memory_kib = usage.ru_maxrss;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            close_fd(out.read_end);
            close_fd(err.read_end);
            return result;
        }
        ::usleep(2000);
    }
    close_fd(out.read_end);
    close_fd(err.read_end);
    // A child ended by a signal also reports -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

RunResult run_pavon7(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(PAVON7_CLI_BINARY, args, options);
}

std::string terminal_control_in(std::string_view output) {
    // Any byte sequence that lossy decoding would change means the output is not valid UTF-8. Only
    // after this check can the scan below rely on character boundaries.
    if (pavon7::utf8_lossy(output) != output) return "bytes that are not UTF-8";
    // In valid UTF-8 a character's bytes never match across a character boundary.
    static const std::string_view FORMAT_CONTROLS[] = {
        "\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA",
        "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
        "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto byte = static_cast<unsigned char>(output[i]);
        const std::string at = " at offset " + std::to_string(i);
        // Offsets count bytes, not characters.
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
            return "control byte " + std::to_string(byte) + at;
        // C1 controls are encoded as 0xC2 followed by 0x80 to 0x9F. The earlier validity check
        // guarantees that a following byte exists here and is at least 0x80.
        if (byte == 0xC2 && i + 1 < output.size() &&
            static_cast<unsigned char>(output[i + 1]) <= 0x9F)
            return "a C1 control" + at;
        for (const std::string_view control : FORMAT_CONTROLS) {
            if (output.substr(i).starts_with(control)) return "a format control" + at;
        }
    }
    return {};
}

}  // namespace pavon7::cli::test
