// The caller's side of a picture search process: hand over the picture, read the answer,
// enforce the wall-clock deadline, and turn every way the process can end into an answer.

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "image_file.hpp"
#include "pavon7/qr_search.hpp"
#include "pavon7/visible_text.hpp"
#include "qr_search_limits.hpp"
#include "qr_search_reply.hpp"

extern char** environ;

namespace pavon7 {
namespace {

using namespace std::chrono;
using detail::UniqueFd;
using detail::write_all;

// The CPU time a reaped process's usage shows trails the kernel's own count, by which the
// hard limit kills, the more the busier the machine (6.65 s measured for a kill at 7 s).
constexpr milliseconds CPU_USAGE_SLACK{1000};

TokenError search_failed(std::string_view why) {
    return invalid_parameter(fmt::format("the picture search failed: {}", why));
}

std::string system_text(int error_number) {
    return std::generic_category().message(error_number);
}

// The folder of the running program. Run through the loader (ld.so PROGRAM), this is the
// loader's folder; the search is then looked for there and fails with both places named.
std::expected<std::filesystem::path, int> program_folder() {
    std::string exe(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", exe.data(), exe.size());
    if (length <= 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(length) >= exe.size()) return std::unexpected(ENAMETOOLONG);
    exe.resize(static_cast<std::size_t>(length));
    return std::filesystem::path(exe).parent_path();
}

// The helper where an install puts it, relative to the program's folder so that a moved prefix
// still works, else beside the program (the build tree). The link target is already free of
// symbolic links, so dropping ".." by text leads where the system would.
Result<std::string> search_program() {
    const auto folder = program_folder();
    if (!folder)
        return std::unexpected(search_failed(
            fmt::format("can't find {}: {}", QR_SEARCH_PROGRAM, system_text(folder.error()))));
    const std::filesystem::path installed =
        (*folder / PAVON7_QR_SEARCH_FROM_BIN).lexically_normal();
    for (const auto& place : {installed, *folder}) {
        const std::filesystem::path program = place / QR_SEARCH_PROGRAM;
        if (::access(program.c_str(), X_OK) == 0) return program.string();
    }
    return std::unexpected(search_failed(fmt::format("can't find {} in {} or {}", QR_SEARCH_PROGRAM,
                                                     installed.string(), folder->string())));
}

std::expected<UniqueFd, int> new_memfd() {
    UniqueFd file(::memfd_create("pavon7-picture", MFD_CLOEXEC));
    if (!file.valid()) return std::unexpected(errno);
    return file;
}

// Bytes held here, as a file the search process reads from its start.
std::expected<UniqueFd, int> memfd_holding(ByteView bytes) {
    auto file = new_memfd();
    if (!file) return file;
    if (!write_all(file->get(), bytes) || ::lseek(file->get(), 0, SEEK_SET) != 0) {
        return std::unexpected(errno != 0 ? errno : EIO);
    }
    return file;
}

// A pipe or device, read here up to `limit` bytes (EFBIG past it) into a file the search
// process can read: it then never waits on a slow writer under its deadline.
std::expected<UniqueFd, int> memfd_from_stream(int stream, std::uint64_t limit) {
    auto file = new_memfd();
    if (!file) return file;
    std::uint8_t buffer[1 << 16];
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(stream, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(errno);
        if (got == 0) break;
        copied += static_cast<std::uint64_t>(got);
        if (copied > limit) return std::unexpected(EFBIG);
        if (!write_all(file->get(), ByteView(buffer, static_cast<std::size_t>(got)))) {
            return std::unexpected(errno);
        }
    }
    if (::lseek(file->get(), 0, SEEK_SET) != 0) return std::unexpected(errno);
    return file;
}

// A started search process and every process it started in its group: killed as a group and
// reaped on every way out, exceptions included.
class SearchProcess {
  public:
    explicit SearchProcess(pid_t pid) : pid_(pid) {}
    SearchProcess(const SearchProcess&) = delete;
    SearchProcess& operator=(const SearchProcess&) = delete;
    ~SearchProcess() { end(nullptr); }

    pid_t pid() const { return pid_; }

    // Kills what is left of the group, then reaps the process: its status, or nothing where
    // it was reaped already (a program that ignores SIGCHLD).
    std::optional<int> end(rusage* usage) {
        if (pid_ <= 0) return std::nullopt;
        // The group's id stays taken while its first process is not reaped: the kill cannot
        // reach a stranger.
        ::kill(-pid_, SIGKILL);
        int status = 0;
        pid_t done = 0;
        do {
            done = ::wait4(pid_, &status, 0, usage);
        } while (done < 0 && errno == EINTR);
        pid_ = 0;
        if (done <= 0) return std::nullopt;
        return status;
    }

    // Ended, not reaped yet; also true where it can no longer be waited for.
    bool ended() const {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return errno != EINTR;
        }
        return info.si_pid == pid_;
    }

  private:
    pid_t pid_;
};

// The search process's standard error, as far as it is taken.
struct Messages {
    std::string text;
    std::size_t dropped = 0;
    bool closed = false;

    // One read of what is there; false once nothing more will come.
    bool take(int fd) {
        char buffer[1 << 12];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (got <= 0) {
            closed = true;
            return false;
        }
        const auto size = static_cast<std::size_t>(got);
        const std::size_t kept = std::min(size, detail::QR_SEARCH_MESSAGES_MAX - text.size());
        text.append(buffer, kept);
        dropped += size - kept;
        return true;
    }

    // What is left in the pipe once the process is gone, without waiting for a writer that
    // holds it open.
    void take_rest(int fd) {
        pollfd watch{fd, POLLIN, 0};
        while (!closed && ::poll(&watch, 1, 0) > 0 && take(fd)) {
        }
    }
};

// Passes the search process's messages on to this process's standard error, each line marked
// as the search's and escaped: they may come from a decoder taken over by the picture, and
// would otherwise act on the terminal or pass for lines of the caller's own.
void pass_on(const Messages& messages) {
    if (messages.text.empty()) return;
    std::string shown;
    std::string_view rest = messages.text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        shown += fmt::format("{}: {}\n", QR_SEARCH_PROGRAM, visible_text(rest.substr(0, end)));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    if (messages.dropped != 0)
        shown += fmt::format("{}: ({} more bytes dropped)\n", QR_SEARCH_PROGRAM, messages.dropped);
    static_cast<void>(
        write_all(STDERR_FILENO,
                  ByteView(reinterpret_cast<const std::uint8_t*>(shown.data()), shown.size())));
}

struct Ending {
    std::optional<int> status;
    bool past_deadline = false;
    bool flooded = false;    // answered more than any picture can hold
    bool held_open = false;  // ended, and something it started still holds its answer open
    int error = 0;           // waiting or reading failed here
    milliseconds cpu{0};
    milliseconds wall{0};
};

// Reads the answer until the process has ended and its output is closed, then ends the group.
// Past the deadline, on an answer larger than any picture can give, or when the process ended
// and its output is still open, the group is killed at once.
Ending collect(SearchProcess& process, int output, Bytes& reply, int errors, Messages& messages) {
    const auto start = steady_clock::now();
    const auto deadline = start + detail::QR_SEARCH_WALL_DEADLINE;
    Ending ending;
    // Room for the longest answer up front: a grown buffer would leave copies of the payloads
    // behind in freed memory. The pieces read pass through `buffer`, wiped after.
    reply.reserve(detail::QR_SEARCH_REPLY_MAX);
    // The process's end wakes the wait where the kernel gives it a descriptor, else short
    // waits look for it. By number: glibc 2.36 declares its wrapper without C linkage.
    const UniqueFd ended_fd(static_cast<int>(::syscall(SYS_pidfd_open, process.pid(), 0)));
    std::uint8_t buffer[1 << 14];
    bool closed = false;
    bool ended = false;
    // Until the answer is whole and the process has ended; a process that closed its output
    // ends at once, one that lingers gets until the deadline.
    while (!closed || !ended) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds(0)) {
            ending.past_deadline = true;
            break;
        }
        milliseconds wait = std::min(left, milliseconds(INT_MAX));
        if (ended) {
            wait = milliseconds(0);  // only what is already written
        } else if (!ended_fd.valid()) {
            wait = std::min(wait, milliseconds(10));
        }
        // A descriptor that is done with is left out (poll skips negative ones).
        pollfd watch[3] = {{closed ? -1 : output, POLLIN, 0},
                           {ended ? -1 : ended_fd.get(), POLLIN, 0},
                           {messages.closed ? -1 : errors, POLLIN, 0}};
        if (::poll(watch, 3, static_cast<int>(wait.count())) < 0) {
            if (errno == EINTR) continue;
            ending.error = errno;
            break;
        }
        if (watch[2].revents != 0) messages.take(errors);
        if (watch[0].revents != 0) {
            const ssize_t got = ::read(output, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got < 0) {
                ending.error = errno;
                break;
            }
            if (got == 0) {
                closed = true;  // the answer is whole; the process ends next
            } else if (reply.size() + static_cast<std::size_t>(got) > detail::QR_SEARCH_REPLY_MAX) {
                ending.flooded = true;
                break;
            } else {
                reply.insert(reply.end(), buffer, buffer + got);
                continue;
            }
        } else if (ended && !closed) {
            ending.held_open = true;
            break;
        }
        ended = ended || process.ended();
    }
    wipe_memory(buffer, sizeof buffer);
    rusage usage{};
    ending.status = process.end(&usage);
    messages.take_rest(errors);
    ending.cpu = duration_cast<milliseconds>(
        seconds(usage.ru_utime.tv_sec) + microseconds(usage.ru_utime.tv_usec) +
        seconds(usage.ru_stime.tv_sec) + microseconds(usage.ru_stime.tv_usec));
    ending.wall = duration_cast<milliseconds>(steady_clock::now() - start);
    return ending;
}

double in_seconds(milliseconds time) {
    return static_cast<double>(time.count()) / 1000.0;
}

TokenError stopped_after(milliseconds spent) {
    return invalid_parameter(
        fmt::format("{} (stopped after {:.1f} s)", QR_PICTURE_TOO_BUSY, in_seconds(spent)));
}

// Ended at the deadline before its CPU limit: the machine, not the picture, held it up (a
// loaded machine, or a process stopped from outside), so the same picture may do another time.
TokenError too_long(milliseconds wall, milliseconds cpu) {
    return invalid_parameter(fmt::format("{} (stopped after {:.1f} s, {:.1f} s of CPU time)",
                                         QR_SEARCH_TOO_LONG, in_seconds(wall), in_seconds(cpu)));
}

// The timer's signal or the soft CPU limit's: the search reached its CPU limit.
bool cpu_limit_signal(int signal) {
    return signal == SIGPROF || signal == SIGXCPU;
}

// The process ran with `input` as its standard input and the arguments given.
Result<std::vector<std::string>> run_search(const UniqueFd& input,
                                            std::initializer_list<std::string> args,
                                            std::string_view path_for_errors = {}) {
    const auto program = search_program();
    if (!program) return std::unexpected(program.error());

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return std::unexpected(search_failed(system_text(errno)));
    UniqueFd output(pipe_ends[0]);
    UniqueFd output_end(pipe_ends[1]);
    // Its standard error is a pipe of its own, never this process's: what it says is shown
    // only through pass_on.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return std::unexpected(search_failed(system_text(errno)));
    UniqueFd errors(pipe_ends[0]);
    UniqueFd errors_end(pipe_ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors_end.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Signals as a new program expects them, whatever this thread blocks or ignores: the
    // limits are delivered as signals.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A group of its own: whatever it starts is killed with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // The search needs nothing of the caller's environment, which may hold the customer key
    // (PAVON7_KEY): only where to find libraries and how the sanitizers report go along.
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("LD_LIBRARY_PATH=") || variable.starts_with("ASAN_OPTIONS=") ||
            variable.starts_with("UBSAN_OPTIONS=") || variable.starts_with("LSAN_OPTIONS=")) {
            environment.push_back(*entry);
        }
    }
    // Its parent, which it checks once it has asked to die with it.
    std::string caller =
        std::string(detail::QR_SEARCH_CALLER_VARIABLE) + "=" + std::to_string(::getpid());
    environment.push_back(caller.data());
    environment.push_back(nullptr);

    std::vector<std::string> owned{*program};
    owned.insert(owned.end(), args);
    std::vector<char*> argv;
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argv.data(),
                                      environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    output_end.reset();
    errors_end.reset();
    if (spawned != 0) {
        return std::unexpected(
            search_failed(fmt::format("can't start {}: {}", *program, system_text(spawned))));
    }
    SearchProcess process(pid);

    Bytes reply;
    Messages messages;
    const Ending ending = collect(process, output.get(), reply, errors.get(), messages);
    pass_on(messages);
    auto parsed = detail::parse_qr_search_reply(reply);
    wipe(reply);
    // Every way but a good answer drops the texts taken.
    const auto fail = [&parsed](TokenError error) -> Result<std::vector<std::string>> {
        if (parsed) wipe(parsed->texts);
        return std::unexpected(std::move(error));
    };

    // The signal that ended it, 0 for none.
    const int signal = ending.status && WIFSIGNALED(*ending.status) ? WTERMSIG(*ending.status) : 0;
    // Unless it reached its CPU limit just as the deadline came, which the signal tells below.
    if (ending.past_deadline && !cpu_limit_signal(signal))
        return fail(too_long(ending.wall, ending.cpu));
    if (ending.error != 0) return fail(search_failed(system_text(ending.error)));
    if (ending.held_open) {
        return fail(
            search_failed("the search process ended and left a process holding its answer"));
    }
    if (ending.flooded) return fail(search_failed("the search process gave no valid answer"));
    if (signal != 0) {
        // The timer's signal, the soft CPU limit's, or the kernel's kill at the hard one.
        if (cpu_limit_signal(signal) ||
            (signal == SIGKILL &&
             ending.cpu + CPU_USAGE_SLACK >= detail::QR_SEARCH_CPU_HARD_LEAST)) {
            return fail(stopped_after(ending.cpu));
        }
        // The filter's kill says nothing of the call; the process's own word on it would be
        // that of a process taken over.
        if (signal == SIGSYS) {
            return fail(search_failed("the search process made a call it is not allowed (SIGSYS)"));
        }
        return fail(
            search_failed(fmt::format("the search process was killed by signal {} ({})", signal,
                                      ::sigabbrev_np(signal) ? ::sigabbrev_np(signal) : "?")));
    }
    if (ending.status && WIFEXITED(*ending.status) && WEXITSTATUS(*ending.status) != 0) {
        return fail(search_failed(
            fmt::format("the search process exited with status {}", WEXITSTATUS(*ending.status))));
    }
    if (!parsed) return fail(search_failed("the search process gave no valid answer"));
    if (parsed->read_error) {
        if (path_for_errors.empty())
            return fail(
                search_failed("can't read the picture: " + system_text(*parsed->read_error)));
        return fail(detail::cant_open(path_for_errors, *parsed->read_error));
    }
    if (parsed->refusal) return fail(invalid_parameter(std::move(*parsed->refusal)));
    return std::move(parsed->texts);
}

}  // namespace

Result<std::vector<std::string>> search_qr_file(std::string_view path) {
    auto file = detail::open_image_file(path, IMAGE_MEMORY_BUDGET);
    if (!file) return std::unexpected(detail::cant_open(path, file.error()));
    struct stat info {};
    if (::fstat(file->get(), &info) != 0) return std::unexpected(detail::cant_open(path, errno));
    if (!S_ISREG(info.st_mode)) {
        auto copy = memfd_from_stream(file->get(), IMAGE_MEMORY_BUDGET);
        if (!copy) return std::unexpected(detail::cant_open(path, copy.error()));
        *file = std::move(*copy);
    }
    return run_search(*file, {"file"}, path);
}

Result<std::vector<std::string>> search_qr_file_bytes(ByteView file) {
    auto input = memfd_holding(file);
    if (!input) return std::unexpected(search_failed(system_text(input.error())));
    return run_search(*input, {"file"});
}

Result<std::vector<std::string>> search_qr_grid(std::uint32_t width, std::uint32_t height,
                                                ByteView pixels) {
    auto input = memfd_holding(pixels);
    if (!input) return std::unexpected(search_failed(system_text(input.error())));
    return run_search(*input, {"grey", std::to_string(width), std::to_string(height)});
}

Result<std::vector<std::string>> search_qr_picture(const ImageView& image) {
    auto input = memfd_holding(image.data);
    if (!input) return std::unexpected(search_failed(system_text(input.error())));
    return run_search(*input, {"picture", std::to_string(static_cast<std::uint32_t>(image.layout)),
                               std::to_string(static_cast<std::uint32_t>(image.sample)),
                               std::to_string(image.width), std::to_string(image.height)});
}

}  // namespace pavon7
