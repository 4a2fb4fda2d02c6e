// Decodes each image file through the image -> QR path in a child process of its own and
// prints its wall time, the growth of its peak resident memory and the outcome. Not a test:
// it prints figures and exits 0 unless it could not run.
//
//   pavon7_bench_image_budget FILE...
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "pavon7/qr.hpp"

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

std::string outcome_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const pavon7::Bytes file(std::istreambuf_iterator<char>(in), {});
    const auto texts = pavon7::decode_qr_image_bytes(file);
    if (!texts) return texts.error().display();
    return std::to_string(texts->size()) + " text(s)";
}

void measure(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const long before = peak_resident_kib();
        const auto start = std::chrono::steady_clock::now();
        const std::string outcome = outcome_of(path);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const long growth = peak_resident_kib() - before;
        char line[512];
        const int length = std::snprintf(line, sizeof line, "%8.3f s %10.1f MiB  %s", took.count(),
                                         static_cast<double>(growth) / 1024.0, outcome.c_str());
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
    if (report.empty()) report = "child died (signal " + std::to_string(WTERMSIG(status)) + ")";
    std::printf("%-44s %s\n", path.substr(path.rfind('/') + 1).c_str(), report.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    std::printf("%-44s %10s %14s  %s\n", "file", "time", "peak growth", "outcome");
    for (int i = 1; i < argc; ++i) measure(argv[i]);
    return 0;
}
