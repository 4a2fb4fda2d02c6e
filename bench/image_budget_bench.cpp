// Searches each image file for QR codes as the console does, through the picture search process,
// from a child process of its own, and prints the wall time, the peak resident memory of any
// process of the search (the caller's growth, or the search process's whole peak) and the
// outcome, medians of N runs. Not a test: it prints figures and exits 0 unless it could not run.
// With --only, just the files whose names hold WORD; with --limit, a run is stopped after S
// seconds.
//
//   pavon7_bench_image_budget [--runs N] [--goal-seconds S] [--only WORD] [--limit S] FILE...
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pavon7/image.hpp"
#include "pavon7/qr_search.hpp"

namespace {

// Peak resident set of this process in KiB, 0 when unknown.
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
}

struct Outcome {
    std::string text;
};

// As the console reads a picture file: the search process reads it under the budget, and one
// searched only reduced is decoded straight into that copy, so start-up, reading, decoding and
// search are timed together.
Outcome outcome_of(const std::string& path) {
    const auto texts = pavon7::search_qr_file(path);
    if (!texts) return {texts.error().display()};
    return {std::to_string(texts->size()) + " text(s)"};
}

struct Run {
    double seconds = 0;
    double peak_mib = 0;  // the highest peak resident set of the search
    std::string outcome;
};

// One decode in a child process of its own, so each run starts from a fresh peak; with a
// `limit`, the child is stopped by SIGALRM after that many seconds.
Run run_once(const std::string& path, unsigned limit) {
    Run run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (limit > 0) alarm(limit);
        const long before = peak_resident_kib();
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = outcome_of(path);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rusage searches{};
        getrusage(RUSAGE_CHILDREN, &searches);
        const long growth = std::max(peak_resident_kib() - before, searches.ru_maxrss);
        char line[512];
        const int length =
            std::snprintf(line, sizeof line, "%.6f %.3f %s", took.count(),
                          static_cast<double>(growth) / 1024.0, outcome.text.c_str());
        if (length > 0) (void)!write(fds[1], line, static_cast<std::size_t>(length));
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    int consumed = 0;
    if (std::sscanf(report.c_str(), "%lf %lf %n", &run.seconds, &run.peak_mib, &consumed) < 2) {
        if (limit > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
            run.seconds = limit;
            run.outcome = "stopped after " + std::to_string(limit) + " s";
            return run;
        }
        run.outcome = "child died (signal " + std::to_string(WTERMSIG(status)) + ")";
        return run;
    }
    run.outcome = report.substr(static_cast<std::size_t>(consumed));
    return run;
}

template <typename Field>
double median(std::vector<Run> runs, Field field) {
    std::sort(runs.begin(), runs.end(),
              [&](const Run& a, const Run& b) { return field(a) < field(b); });
    return field(runs[runs.size() / 2]);
}

// Medians of `runs` runs, and whether the file stays within the goal: at most `goal_seconds`,
// and at most 64 MiB beyond the file's size and the image memory budget.
void measure(const std::string& path, int runs, double goal_seconds, unsigned limit) {
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) results.push_back(run_once(path, limit));
    const double seconds = median(results, [](const Run& r) { return r.seconds; });
    const double peak = median(results, [](const Run& r) { return r.peak_mib; });
    struct stat info {};
    const double file_mib = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                                ? static_cast<double>(info.st_size) / (1 << 20)
                                : 0;
    const double budget_mib = static_cast<double>(pavon7::IMAGE_MEMORY_BUDGET >> 20);
    const bool stopped =
        std::ranges::any_of(results, [](const Run& r) { return r.outcome.starts_with("stopped"); });
    const bool within = !stopped && seconds <= goal_seconds && peak <= file_mib + budget_mib + 64;
    std::printf("%-44s %8.3f s %10.1f MiB  %-5s %s\n", path.substr(path.rfind('/') + 1).c_str(),
                seconds, peak, within ? "yes" : "NO", results.front().outcome.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 1;
    unsigned limit = 0;
    double goal_seconds = 2;
    std::string only;
    int first = 1;
    for (; first + 1 < argc; first += 2) {
        const std::string option = argv[first];
        if (option == "--runs") {
            runs = std::max(1, std::atoi(argv[first + 1]));
        } else if (option == "--goal-seconds") {
            goal_seconds = std::atof(argv[first + 1]);
        } else if (option == "--limit") {
            limit = static_cast<unsigned>(std::max(0, std::atoi(argv[first + 1])));
        } else if (option == "--only") {
            only = argv[first + 1];
        } else {
            break;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr,
                     "usage: %s [--runs N] [--goal-seconds S] [--only WORD] [--limit S] FILE...\n",
                     argv[0]);
        return 2;
    }
    std::printf(
        "median of %d run(s); goal: at most %.0f s, and a peak of at most the file's size + "
        "%llu MiB + 64 MiB\n\n",
        runs, goal_seconds, static_cast<unsigned long long>(pavon7::IMAGE_MEMORY_BUDGET >> 20));
    std::printf("%-44s %10s %14s  %-5s %s\n", "file", "time", "peak", "goal", "outcome");
    for (int i = first; i < argc; ++i) {
        const std::string path = argv[i];
        if (path.substr(path.rfind('/') + 1).find(only) == std::string::npos) continue;
        measure(path, runs, goal_seconds, limit);
    }
    return 0;
}
