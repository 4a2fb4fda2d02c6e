// Times two commands run one after the other, A B A B ..., so that a change in the machine's
// load during the measurement weighs on both alike (a block of all A runs then all B runs
// does not). Prints the median wall time of each and their ratio.
//
//   pavon7_bench_alternate RUNS WARMUP -- COMMAND A... -- COMMAND B...

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Passed to posix_spawnp so each command starts with this program's environment.
extern char** environ;

namespace {

// One run of a command: wall time measured around spawn and wait, and CPU time as the child's user
// plus system time reported by wait4.
struct Timing {
    double wall_ms;
    double cpu_ms;
};

// Runs argv (which must end in nullptr) with stdout sent to /dev/null, and waits for it. A command
// that can't start, or ends other than by exiting with 0, stops the whole program with status 1,
// so no medians are printed from partial data.
Timing run_once(const std::vector<char*>& argv, const posix_spawn_file_actions_t& quiet) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "can't start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    const auto end = std::chrono::steady_clock::now();
    // Converts a timeval to milliseconds, e.g. 1 s and 250000 us give 1250 ms.
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return {std::chrono::duration<double, std::milli>(end - start).count(),
            ms(usage.ru_utime) + ms(usage.ru_stime)};
}

// Takes its argument by value, so sorting leaves the caller's vector in run order. An even count
// averages the middle two, e.g. {3, 1, 4, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: %s RUNS WARMUP -- COMMAND A... -- COMMAND B...\n", argv[0]);
        return 2;
    }
    // atoi gives 0 for text that is not a number: a RUNS of 0 is refused below, and a WARMUP of 0
    // or less skips warm-up.
    const int runs = std::atoi(argv[1]);
    const int warmup = std::atoi(argv[2]);
    std::vector<char*> a;
    std::vector<char*> b;
    std::vector<char*>* current = &a;
    // Only the first "--" after the first one switches to command B; any later "--" is passed to B
    // as an argument.
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0 && current == &a) {
            current = &b;
            continue;
        }
        current->push_back(argv[i]);
    }
    if (a.empty() || b.empty() || runs < 1) return 2;
    // posix_spawnp needs argv to end in a null pointer.
    a.push_back(nullptr);
    b.push_back(nullptr);

    // Shared by every run: each child's stdout is reopened on /dev/null, and stderr is left alone
    // so failures still show.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    // Warm-up pairs are run but not recorded.
    for (int i = 0; i < warmup; ++i) {
        run_once(a, quiet);
        run_once(b, quiet);
    }
    std::vector<double> wall_a, wall_b, cpu_a, cpu_b;
    for (int i = 0; i < runs; ++i) {
        // Which of the two goes first alternates too.
        const bool a_first = i % 2 == 0;
        const Timing first = run_once(a_first ? a : b, quiet);
        const Timing second = run_once(a_first ? b : a, quiet);
        // Map the pair back to A and B whatever order they ran in: run 0 is A then B, run 1 is B
        // then A.
        const Timing& ta = a_first ? first : second;
        const Timing& tb = a_first ? second : first;
        wall_a.push_back(ta.wall_ms);
        wall_b.push_back(tb.wall_ms);
        cpu_a.push_back(ta.cpu_ms);
        cpu_b.push_back(tb.cpu_ms);
    }
    const double ma = median(wall_a);
    const double mb = median(wall_b);
    std::printf("%s: median %.3f ms wall, %.3f ms CPU\n", a[0], ma, median(cpu_a));
    std::printf("%s: median %.3f ms wall, %.3f ms CPU\n", b[0], mb, median(cpu_b));
    // Above 1 means the first command took longer.
    std::printf(
        "ratio of the medians (first / second): %.2fx wall, %.2fx CPU (%d alternating runs each)\n",
        ma / mb, median(cpu_a) / median(cpu_b), runs);
    return 0;
}
