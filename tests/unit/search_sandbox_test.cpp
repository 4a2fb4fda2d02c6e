// The search process's call filter: what a taken-over search process tries first ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qr_search_limits.hpp"

namespace pavon7 {
namespace {

// The probe's wait status after making `call` under the filter, on `path` where it takes one.
int probe_status(const std::string& call, const std::string& path = {}) {
    std::string program = PAVON7_SANDBOX_PROBE;
    std::string argument = call;
    std::string file = path;
    std::vector<char*> argv = {program.data(), argument.data()};
    if (!file.empty()) argv.push_back(file.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

bool ended_by_filter(int status) {
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
}

TEST(SearchSandbox, RefusedCallsEndTheProcess) {
    for (const std::string call : {"nothing", "sealed-nothing"}) {
        const int status = probe_status(call);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << call << ": status " << status;
    }
    // A failed check in a library ends the search as itself, not as a refused call.
    const int aborted = probe_status("abort");
    EXPECT_TRUE(WIFSIGNALED(aborted) && WTERMSIG(aborted) == SIGABRT) << "status " << aborted;

    std::vector<std::string> refused = {"openat-write", "socket", "fork", "execve", "kill-other",
                                        // Memory past the data limit, and code the picture chose.
                                        "mmap-shared", "mmap-executable", "mprotect-executable",
                                        // Advice and mappings that reach the machine's memory.
                                        "madvise-hwpoison", "mmap-locked",
                                        // The whole process, not the thread that made the call.
                                        "other-architecture",
                                        // Once the picture's limits are set, they stay.
                                        "sealed-setitimer", "sealed-prlimit"};
    // The sanitizers' runtime opens files for reading when it reports.
    if (!detail::QR_SEARCH_SANITIZED) {
        refused.push_back("openat-read");
        refused.push_back("stat-by-path");
    }
    for (const auto& call : refused) {
        const int status = probe_status(call);
        EXPECT_TRUE(ended_by_filter(status)) << call << ": status " << status;
    }
}

// Every way of opening that would write, create or cut a file ends the process, in the
// sanitizer build too, and leaves the file as it was.
TEST(SearchSandbox, NoOpeningWritesAFile) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / ("sandbox-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "kept";
    for (const std::string call :
         {"openat-write", "openat-truncate", "openat-append", "openat-create"}) {
        std::ofstream(file) << "content";
        const int status = probe_status(call, file.string());
        EXPECT_TRUE(ended_by_filter(status)) << call << ": status " << status;
        std::ifstream in(file);
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str(), "content") << call;
        const std::filesystem::path created = folder / "created";
        EXPECT_TRUE(ended_by_filter(probe_status(call, created.string()))) << call;
        EXPECT_FALSE(std::filesystem::exists(created)) << call;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pavon7
