// Puts itself under the search process's call filter, then makes the call named by its first
// argument (some take a file as their second): "nothing" ends at once with status 0, "abort" by
// SIGABRT, "messages" writes terminal controls to its standard error and an empty answer to its
// standard output, "memory-error" reads past a block (a report in the sanitizer build); every
// other call should end it by SIGSYS, and where the call returns it
// says so and ends with status 0. "deny-capset PROGRAM ARG..." runs PROGRAM with every capset
// call failing instead.
#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "search_sandbox.hpp"

namespace {

constexpr long X32_CALL = 0x40000000;

bool write_text(int fd, std::string_view text) {
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Controls a decoder taken over could send a terminal: a title, a clipboard write (OSC 52), a
// line drawn over another (CR) in colour, and more than the caller takes.
int messages() {
    const std::string_view controls[] = {
        "\x1b]0;taken over\x07",
        "\x1b]52;c;dGFrZW4gb3Zlcg==\x07",
        "\rProfile 4 programmed: \x1b[32mOK\x1b[0m\n",
        "\xc2\x9b"
        "2J",
    };
    for (const auto text : controls) {
        if (!write_text(STDERR_FILENO, text)) return 1;
    }
    const std::string flood(std::size_t{1} << 20, '\x1b');
    if (!write_text(STDERR_FILENO, flood)) return 1;
    return write_text(STDOUT_FILENO, std::string_view("E\0\0\0\0", 5)) ? 0 : 1;
}

long run_code_mapped_executable() {
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return -1;
    static_cast<unsigned char*>(page)[0] = 0xc3;  // ret
    reinterpret_cast<void (*)()>(page)();
    return 0;
}

long fill_shared_mapping() {
    constexpr std::size_t SIZE = std::size_t{1} << 30;
    void* memory = ::mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return -1;
    std::memset(memory, 1, SIZE);
    return 0;
}

long make_executable() {
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return -1;
    return ::mprotect(page, 4096, PROT_READ | PROT_EXEC);
}

// On a page no longer mapped: where the filter let it through, the kernel refuses it without
// taking any page of the machine out of use.
long poison_a_page() {
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED || ::munmap(page, 4096) != 0) return -1;
    return ::madvise(page, 4096, MADV_HWPOISON);
}

long map_locked() {
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_LOCKED, -1, 0);
    return page == MAP_FAILED ? -1 : 0;
}

long open_file(const char* path, int flags) {
    return ::openat(AT_FDCWD, path, flags, 0600);
}

// Runs a program whose every capset call fails, as a kernel or a container might refuse it.
int run_denied_capset(char** program) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr ||
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(capset), 0) != 0 ||
        seccomp_load(filter) != 0) {
        return 3;
    }
    seccomp_release(filter);
    ::execv(program[0], program);
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 3;
    if (argc > 2 && std::string_view(argv[1]) == "deny-capset") return run_denied_capset(argv + 2);
    if (argc != 2 && argc != 3) return 2;
    const std::string_view call = argv[1];
    const char* path = argc == 3 ? argv[2] : "/etc/passwd";
    if (call == "other-architecture") {
        // From a thread of its own: a kill of that thread alone leaves this one to say so.
        long result = 0;
        std::thread caller([&result] {
            if (pavon7::detail::apply_search_sandbox() != 0) std::_Exit(3);
            result = ::syscall(X32_CALL | SYS_getpid);
        });
        caller.join();
        std::fprintf(stderr, "%s returned %ld\n", argv[1], result);
        return 0;
    }
    if (const int error = pavon7::detail::apply_search_sandbox(); error != 0) {
        std::fprintf(stderr, "can't apply the filter: %s\n", std::strerror(error));
        return 3;
    }
    if (call.starts_with("sealed-")) {
        if (const int error = pavon7::detail::seal_search_limits(); error != 0) {
            std::fprintf(stderr, "can't seal: %s\n", std::strerror(error));
            return 3;
        }
    }
    long result = 0;
    if (call == "nothing" || call == "sealed-nothing") {
        return 0;
    } else if (call == "abort") {
        std::abort();
    } else if (call == "messages") {
        return messages();
    } else if (call == "memory-error") {
        // One past its end, by an index the compiler does not see.
        const auto block = std::make_unique<volatile char[]>(16);
        const volatile std::size_t past = 16;
        result = block[past];
    } else if (call == "openat-read") {
        result = open_file(path, O_RDONLY);
    } else if (call == "openat-write") {
        result = open_file(path, O_WRONLY);
    } else if (call == "openat-truncate") {
        result = open_file(path, O_RDONLY | O_TRUNC);
    } else if (call == "openat-append") {
        result = open_file(path, O_RDONLY | O_APPEND);
    } else if (call == "openat-create") {
        result = open_file(path, O_RDONLY | O_CREAT);
    } else if (call == "stat-by-path") {
        struct stat info {};
        result = ::fstatat(STDIN_FILENO, path, &info, 0);
    } else if (call == "mmap-shared") {
        result = fill_shared_mapping();
    } else if (call == "mmap-executable") {
        result = run_code_mapped_executable();
    } else if (call == "madvise-hwpoison") {
        result = poison_a_page();
    } else if (call == "mmap-locked") {
        result = map_locked();
    } else if (call == "mprotect-executable") {
        result = make_executable();
    } else if (call == "sealed-setitimer") {
        const itimerval later{{0, 0}, {3600, 0}};
        result = ::setitimer(ITIMER_PROF, &later, nullptr);
    } else if (call == "sealed-prlimit") {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        result = ::setrlimit(RLIMIT_CPU, &unlimited);
    } else if (call == "socket") {
        result = ::socket(AF_INET, SOCK_STREAM, 0);
    } else if (call == "fork") {
        result = ::fork();
        if (result == 0) ::_exit(0);
    } else if (call == "execve") {
        char* const args[] = {const_cast<char*>("/bin/true"), nullptr};
        result = ::execve("/bin/true", args, args + 1);
    } else if (call == "kill-other") {
        result = ::kill(1, 0);
    } else {
        return 2;
    }
    std::fprintf(stderr, "%s returned %ld\n", argv[1], result);
    return 0;
}
