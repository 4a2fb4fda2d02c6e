// Times QR decoding of image files, ours against zbarimg on the same files, and shows what
// each one read; counts how many pictures of a sample set each one reads. Not a test: it
// prints figures and exits 0 unless it could not run.
//
//   pavon7_bench_qr [--runs N] FILE...      side-by-side table
//   pavon7_bench_qr --decode FILE           one decode, texts on stdout (timed as a process)
//   pavon7_bench_qr --rate DIR...           reading rate over the pictures of each folder
//                                           (searched recursively) that have a .txt payload
//   pavon7_bench_qr --no-code [--runs N] FILE...  what pictures without code cost now against
//                                           the reader as it first was
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pavon7/qr.hpp"
#include "pavon7/qr_search.hpp"
#include "qr_no_code_cost.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the children waited for so far.
double children_cpu() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Outcome {
    double milliseconds = 0;
    double cpu_seconds = 0;  // of the processes it started: the search process, or zbarimg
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

    const double cpu_before = children_cpu();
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
    outcome.cpu_seconds = children_cpu() - cpu_before;
    outcome.texts = split_lines(output);
    return outcome;
}

// As the console searches a picture: in the search process, under its limits, so a count
// that drops shows a real picture the limits cut.
Outcome run_ours(const std::string& path) {
    Outcome outcome;
    const double cpu_before = children_cpu();
    const auto start = Clock::now();
    auto texts = pavon7::search_qr_file(path);
    outcome.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    outcome.cpu_seconds = children_cpu() - cpu_before;
    if (texts) {
        outcome.texts = std::move(*texts);
    } else {
        outcome.error = texts.error().display();
    }
    return outcome;
}

Outcome median(std::vector<Outcome> outcomes) {
    std::sort(outcomes.begin(), outcomes.end(),
              [](const Outcome& a, const Outcome& b) { return a.milliseconds < b.milliseconds; });
    return outcomes[outcomes.size() / 2];
}

std::string shown(const Outcome& outcome) {
    if (!outcome.error.empty()) return "error: " + outcome.error;
    if (outcome.texts.empty()) return "(nothing)";
    std::string joined;
    constexpr std::size_t SHOWN = 4;  // a sheet's hundred codes would fill the screen
    for (const auto& text : outcome.texts) {
        if (&text - outcome.texts.data() == SHOWN) {
            joined += " | ... " + std::to_string(outcome.texts.size() - SHOWN) + " more";
            break;
        }
        if (!joined.empty()) joined += " | ";
        joined += text.size() > 60 ? text.substr(0, 57) + "..." : text;
    }
    return joined;
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Hand-written: the bench sees only the library's public interface.
bool is_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        static constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < SMALLEST[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string trimmed_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Pictures under `folder` that have a payload file beside them, in name order.
std::vector<std::filesystem::path> pictures_with_payload(const std::string& folder) {
    std::vector<std::filesystem::path> pictures;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const auto& path = entry.path();
        const auto extension = path.extension().string();
        if (extension == ".txt" || extension == ".md" || extension == ".sh") continue;
        auto payload = path;
        payload.replace_extension(".txt");
        if (std::filesystem::exists(payload)) {
            pictures.push_back(path);
        }
    }
    std::sort(pictures.begin(), pictures.end());
    return pictures;
}

struct Tally {
    int pictures = 0, ours = 0, zbar = 0, both = 0, missed = 0, not_utf8 = 0, ours_only = 0;
};

// Reads every picture once with each reader and counts those whose payload came out. A
// picture zbarimg reads and we do not is a miss, unless its payload is not UTF-8: those we
// drop on purpose.
Tally reading_rate(const std::string& folder) {
    Tally tally;
    for (const auto& picture : pictures_with_payload(folder)) {
        auto payload_path = picture;
        payload_path.replace_extension(".txt");
        const auto payload = pavon7::read_image_file(payload_path.string());
        if (!payload) continue;
        const std::string expected = trimmed_end(std::string(payload->begin(), payload->end()));
        const Outcome ours = run_ours(picture.string());
        const bool ours_read =
            std::any_of(ours.texts.begin(), ours.texts.end(),
                        [&](const std::string& text) { return trimmed_end(text) == expected; });
        // Raw bytes first: they show whether the payload is UTF-8. A payload in another
        // character set matches only once zbarimg has turned it into UTF-8 text.
        auto zbar_output = [&](bool raw) {
            std::vector<std::string> argv = {"zbarimg", "--quiet", "--raw", "-Sdisable",
                                             "-Sqrcode.enable"};
            if (raw) argv.push_back("-Sbinary");
            argv.push_back(picture.string());
            std::string output;
            for (const auto& line : run_process(argv).texts) output += line + "\n";
            return output;
        };
        const std::string raw = zbar_output(true);
        const bool zbar_read = raw.find(expected) != std::string::npos ||
                               zbar_output(false).find(expected) != std::string::npos;

        ++tally.pictures;
        tally.ours += ours_read;
        tally.zbar += zbar_read;
        tally.both += ours_read && zbar_read;
        tally.ours_only += ours_read && !zbar_read;
        const auto name = std::filesystem::relative(picture, folder).string();
        if (zbar_read && !ours_read) {
            if (is_utf8(raw)) {
                ++tally.missed;
                std::printf("    MISSED: %s (zbarimg reads it, we do not)\n", name.c_str());
            } else {
                ++tally.not_utf8;
                std::printf("    dropped: %s (payload not UTF-8)\n", name.c_str());
            }
        }
    }
    return tally;
}

int rate_folders(const std::vector<std::string>& folders) {
    int missed = 0;
    for (const auto& folder : folders) {
        std::printf("reading rate: %s\n", folder.c_str());
        const Tally t = reading_rate(folder);
        std::printf(
            "    %d pictures: ours %d, zbarimg %d, both %d, ours only %d; zbarimg only: %d "
            "missed, %d not UTF-8\n\n",
            t.pictures, t.ours, t.zbar, t.both, t.ours_only, t.missed, t.not_utf8);
        missed += t.missed;
    }
    std::printf("%d picture(s) that zbarimg reads and we miss\n", missed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    int runs = 5;
    bool no_code = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--decode" && i + 1 < argc) {
            const auto texts = pavon7::search_qr_file(argv[i + 1]);
            if (!texts) {
                std::fprintf(stderr, "%s\n", texts.error().display().c_str());
                return 1;
            }
            for (const auto& text : *texts) std::printf("%s\n", text.c_str());
            return 0;
        }
        if (arg == "--rate") {
            return rate_folders(std::vector<std::string>(argv + i + 1, argv + argc));
        }
        if (arg == "--no-code") {
            no_code = true;
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--no-code] [--runs N] FILE...\n", argv[0]);
        return 2;
    }
    if (no_code) return no_code_cost(runs, files);

    std::printf("median of %d alternating runs; zbarimg restricted to QR codes\n\n", runs);
    std::printf("%-28s %10s %12s %12s %8s %8s\n", "image", "ours ms", "ours(proc)", "zbarimg ms",
                "ratio", "ratio(p)");
    int missed_codes = 0;
    int missed_images = 0;
    for (const auto& file : files) {
        // The three alternate, so a machine that speeds up or slows down meanwhile weighs on
        // all of them alike.
        std::vector<Outcome> ours_runs;
        std::vector<Outcome> process_runs;
        std::vector<Outcome> zbar_runs;
        for (int run = 0; run < runs; ++run) {
            ours_runs.push_back(run_ours(file));
            process_runs.push_back(run_process({argv[0], "--decode", file}));
            zbar_runs.push_back(
                run_process({"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", file}));
        }
        const Outcome ours = median(std::move(ours_runs));
        const Outcome ours_process = median(std::move(process_runs));
        const Outcome zbar = median(std::move(zbar_runs));
        // zbarimg's time over ours: above 1 means we are faster.
        std::printf("%-28s %10.1f %12.1f %12.1f %7.2fx %7.2fx\n", base_name(file).c_str(),
                    ours.milliseconds, ours_process.milliseconds, zbar.milliseconds,
                    zbar.milliseconds / ours.milliseconds,
                    zbar.milliseconds / ours_process.milliseconds);
        int missed = 0;
        for (const auto& text : zbar.texts) {
            missed += std::find(ours.texts.begin(), ours.texts.end(), text) == ours.texts.end();
        }
        // The search process's CPU is what its limit counts.
        std::printf("    codes: ours %zu (search CPU %.2f s), zbarimg %zu (CPU %.2f s)%s\n",
                    ours.texts.size(), ours.cpu_seconds, zbar.texts.size(), zbar.cpu_seconds,
                    missed > 0 ? ("; MISSED " + std::to_string(missed)).c_str() : "");
        std::printf("    ours:    %s\n    zbarimg: %s\n", shown(ours).c_str(), shown(zbar).c_str());
        missed_codes += missed;
        missed_images += missed > 0;
    }
    std::printf("\n%d code(s) that zbarimg read and we missed, in %d image(s)\n", missed_codes,
                missed_images);
    return 0;
}
