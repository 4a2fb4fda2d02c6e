// Runs under the small stack limits some containers and shells set: the program must still end
// by itself, its exit code that of the run.
#include "token_fixture.hpp"

namespace pavon7::cli::test {
namespace {

// The program started by a shell that lowers its stack limit (in KiB) first.
RunResult run_with_stack(int kib, const std::vector<std::string>& args) {
    std::vector<std::string> shell = {
        "-c", "ulimit -s " + std::to_string(kib) + R"( && exec "$0" "$@")", PAVON7_CLI_BINARY};
    shell.insert(shell.end(), args.begin(), args.end());
    return run_program("/bin/sh", shell);
}

TEST_F(TokenRun, SmallStackLimitsEndNormally) {
    token();
    const std::vector<std::vector<std::string>> commands = {
        {"--version"},
        {"totp", "-b", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "-t", "59", "-d", "8"},
        {"info", "-r", nfc_slot(), "-w", "5"},
    };
    for (const int kib : {128, 256}) {
        for (const auto& args : commands) {
            SCOPED_TRACE(std::to_string(kib) + " KiB: " + args.front());
            const RunResult r = run_with_stack(kib, args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_FALSE(r.out.empty());
        }
    }
    EXPECT_EQ(run_with_stack(128, {"totp", "-d", "8"}).exit_code, 1);
}

}  // namespace
}  // namespace pavon7::cli::test
