// Puts itself under the search process's call filter, then makes the call named by its
// argument: "nothing" ends at once with status 0, "abort" by SIGABRT; every other call should end
// it by SIGSYS, and where the call returns it says so and ends with status 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "search_sandbox.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string_view call = argv[1];
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 3;
    if (const int error = pavon7::detail::apply_search_sandbox(); error != 0) {
        std::fprintf(stderr, "can't apply the filter: %s\n", std::strerror(error));
        return 3;
    }
    int result = 0;
    if (call == "nothing") {
        return 0;
    } else if (call == "abort") {
        std::abort();
    } else if (call == "openat-read") {
        result = ::openat(AT_FDCWD, "/etc/passwd", O_RDONLY);
    } else if (call == "openat-write") {
        result = ::openat(AT_FDCWD, "/dev/null", O_WRONLY);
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
    std::fprintf(stderr, "%s returned %d\n", argv[1], result);
    return 0;
}
