// Times QR decoding of image files, ours against zbarimg on the same files, and shows what
// each one read. Not a test: it prints figures and exits 0 unless it could not run.
//
//   pavon7_bench_qr [--runs N] FILE...      side-by-side table
//   pavon7_bench_qr --decode FILE           one decode, texts on stdout (timed as a process)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pavon7/qr.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
    double milliseconds = 0;
    std::vector<std::string> texts;
    std::string error;
};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Runs a program, returns its wall time and standard output.
Outcome run_process(const std::vector<std::string>& argv) {
    Outcome outcome;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        outcome.error = "pipe failed";
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    if (spawned != 0) {
        outcome.error = std::string("cannot start ") + argv[0];
        return outcome;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    outcome.texts = split_lines(output);
    return outcome;
}

Outcome run_in_process(const std::string& path) {
    Outcome outcome;
    const auto start = Clock::now();
    auto texts = pavon7::decode_qr_image_file(path);
    outcome.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (texts) {
        outcome.texts = std::move(*texts);
    } else {
        outcome.error = texts.error().display();
    }
    return outcome;
}

template <typename Run>
Outcome median_of(int runs, Run run) {
    std::vector<Outcome> outcomes;
    for (int i = 0; i < runs; ++i) outcomes.push_back(run());
    std::sort(outcomes.begin(), outcomes.end(),
              [](const Outcome& a, const Outcome& b) { return a.milliseconds < b.milliseconds; });
    return outcomes[outcomes.size() / 2];
}

std::string shown(const Outcome& outcome) {
    if (!outcome.error.empty()) return "error: " + outcome.error;
    if (outcome.texts.empty()) return "(nothing)";
    std::string joined;
    for (const auto& text : outcome.texts) {
        if (!joined.empty()) joined += " | ";
        joined += text.size() > 60 ? text.substr(0, 57) + "..." : text;
    }
    return joined;
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--decode" && i + 1 < argc) {
            const auto texts = pavon7::decode_qr_image_file(argv[i + 1]);
            if (!texts) {
                std::fprintf(stderr, "%s\n", texts.error().display().c_str());
                return 1;
            }
            for (const auto& text : *texts) std::printf("%s\n", text.c_str());
            return 0;
        }
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--runs N] FILE...\n", argv[0]);
        return 2;
    }

    std::printf("median of %d runs; zbarimg restricted to QR codes\n\n", runs);
    std::printf("%-28s %10s %12s %12s %8s %8s\n", "image", "ours ms", "ours(proc)", "zbarimg ms",
                "ratio", "ratio(p)");
    int misses = 0;
    for (const auto& file : files) {
        const Outcome ours = median_of(runs, [&] { return run_in_process(file); });
        const Outcome ours_process = median_of(runs, [&] {
            return run_process({argv[0], "--decode", file});
        });
        const Outcome zbar = median_of(runs, [&] {
            return run_process(
                {"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", file});
        });
        // zbarimg's time over ours: above 1 means we are faster.
        std::printf("%-28s %10.1f %12.1f %12.1f %7.2fx %7.2fx\n", base_name(file).c_str(),
                    ours.milliseconds, ours_process.milliseconds, zbar.milliseconds,
                    zbar.milliseconds / ours.milliseconds,
                    zbar.milliseconds / ours_process.milliseconds);
        std::printf("    ours:    %s\n    zbarimg: %s\n", shown(ours).c_str(), shown(zbar).c_str());
        for (const auto& text : zbar.texts) {
            if (std::find(ours.texts.begin(), ours.texts.end(), text) == ours.texts.end()) {
                std::printf("    MISSED:  zbarimg read a code we did not\n");
                ++misses;
                break;
            }
        }
    }
    std::printf("\n%d image(s) where zbarimg read something we missed\n", misses);
    return 0;
}
