// The search process's call filter: what a taken-over search process tries first ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qr_search_limits.hpp"

namespace pavon7 {
namespace {

// The probe's wait status after making `call` under the filter.
int probe_status(const std::string& call) {
    std::string program = PAVON7_SANDBOX_PROBE;
    std::string argument = call;
    char* const argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

TEST(SearchSandbox, RefusedCallsEndTheProcess) {
    const int nothing = probe_status("nothing");
    EXPECT_TRUE(WIFEXITED(nothing) && WEXITSTATUS(nothing) == 0) << "status " << nothing;
    // A failed check in a library ends the search as itself, not as a refused call.
    const int aborted = probe_status("abort");
    EXPECT_TRUE(WIFSIGNALED(aborted) && WTERMSIG(aborted) == SIGABRT) << "status " << aborted;

    std::vector<std::string> refused = {"openat-write", "socket", "fork", "execve", "kill-other"};
    // The sanitizers' runtime opens files for reading when it reports.
    if (!detail::QR_SEARCH_SANITIZED) refused.push_back("openat-read");
    for (const auto& call : refused) {
        const int status = probe_status(call);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
            << call << ": status " << status;
    }
}

}  // namespace
}  // namespace pavon7
