/*
 * Runs a test program as a child whose standard output and error go to memory files, then either
 * watches that output until a given text appears and reads the program's /proc command line, or
 * traces it with ptrace up to its exit stop and scans every readable mapping through /proc/PID/mem
 * for marker strings. start forks and execs the child. run_to_exit_image drives the trace loop,
 * and at the exit event take_image builds a Scanner that walks the mappings from readable_mappings
 * page by page. It skips pages that pagemap reports as untouched. The scan has to happen while the
 * child is held at that stop, because its memory is gone once it continues.
 */
#include "process_inspection.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pavon7::cli::test {
namespace {

// Bigger mappings are the address sanitizer's reserved shadow (terabytes, untouched); the
// program's own data never comes near this size in these runs.
constexpr std::uint64_t kLargestRead = std::uint64_t{1} << 30;
// Both the pagemap indexing (one 8-byte entry per 4096-byte page) and the page-sized reads from
// mem rely on this size.
constexpr std::size_t kPage = 4096;

// Half-open interval [begin, end): a default Range of zeros holds no address at all.
struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool holds(std::uint64_t address) const { return address >= begin && address < end; }
};

struct Mapping {
    Range range;
    std::string name;
};

// A file that cannot be opened yields an empty string rather than an error, so the /proc readers
// below see empty text instead of throwing.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each argument ends with a NUL, so the last one also gains a trailing space: "a\0b\0" becomes "a
// b ".
std::string cmdline_of(pid_t pid) {
    std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    return cmdline;
}

// The argument and environment strings' places, from /proc/PID/stat (fields 48 to 51).
void string_areas(pid_t pid, Range& arguments, Range& environment) {
    // The command name in parentheses may itself hold spaces or ')', so splitting starts two
    // characters past the last ')', which skips it and the space after it and lands on field 3.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::uint64_t> values;
    std::string field;
    while (fields >> field) values.push_back(std::strtoull(field.c_str(), nullptr, 10));
    // Field 3 is the first after the command name.
    if (values.size() < 51 - 2) throw std::runtime_error("short /proc/PID/stat");
    // values[0] is field 3, so field N sits at index N - 3: the argument bounds are indexes 45 and
    // 46 and the environment bounds 47 and 48, which the size check above guarantees exist.
    arguments = {values[48 - 3], values[49 - 3]};
    environment = {values[50 - 3], values[51 - 3]};
}

// Each maps line reads "start-end perms offset dev inode [path]". The path is taken to the end of
// the line, so names with spaces stay whole, and an unnamed mapping is labelled "anonymous".
// Mappings without read permission, the three named special areas and anything larger than
// kLargestRead are dropped.
std::vector<Mapping> readable_mappings(pid_t pid) {
    std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/maps"));
    std::vector<Mapping> mappings;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream parts(line);
        std::string span, perms, offset, device, inode, name;
        parts >> span >> perms >> offset >> device >> inode;
        std::getline(parts >> std::ws, name);
        if (perms.empty() || perms[0] != 'r' || name == "[vvar]" || name == "[vvar_vclock]" ||
            name == "[vsyscall]") {
            continue;
        }
        const std::size_t dash = span.find('-');
        Mapping m{{std::strtoull(span.substr(0, dash).c_str(), nullptr, 16),
                   std::strtoull(span.substr(dash + 1).c_str(), nullptr, 16)},
                  name.empty() ? "anonymous" : name};
        if (m.range.end - m.range.begin <= kLargestRead) mappings.push_back(m);
    }
    return mappings;
}

// Pages the process has touched (present or swapped out): an untouched page reads as zeros
// or as its file's bytes, and the sanitizer's shadow is mostly untouched.
std::vector<bool> touched_pages(int pagemap, const Range& range) {
    // pagemap has one 64-bit entry per virtual page, at file offset page number times 8. For
    // example, a 3-page mapping at 0x7f0000001000 reads 24 bytes from offset 0x3f8000008.
    const std::size_t pages = static_cast<std::size_t>((range.end - range.begin) / kPage);
    std::vector<std::uint64_t> entries(pages);
    const auto bytes = static_cast<ssize_t>(pages * sizeof(std::uint64_t));
    // Pages start out as touched, so a failed or short pagemap read makes the scan read every page
    // rather than skip them.
    std::vector<bool> touched(pages, true);
    if (::pread(pagemap, entries.data(), static_cast<std::size_t>(bytes),
                static_cast<off_t>(range.begin / kPage * sizeof(std::uint64_t))) != bytes) {
        return touched;
    }
    // In the kernel's pagemap format, bit 63 means present and bit 62 means swapped; either one
    // marks a page whose content the process has made.
    constexpr std::uint64_t kPresentOrSwapped = std::uint64_t{3} << 62;
    for (std::size_t i = 0; i < pages; ++i) touched[i] = (entries[i] & kPresentOrSwapped) != 0;
    return touched;
}

// Holds the child's mem and pagemap open for one image and counts marker hits into the caller's
// ExitImage. The markers and the image are held by reference, so both must outlive the Scanner.
// The constructor sets every marker's counts to 0, so markers that are never found still appear in
// both maps.
class Scanner {
  public:
    Scanner(pid_t pid, const std::vector<std::string>& markers,
            const std::map<std::string, std::string>& env, ExitImage& image)
        : markers_(markers), image_(image) {
        string_areas(pid, arguments_, environment_);
        for (const auto& [name, value] : env) env_prefixes_.push_back(name + "=");
        for (const auto& marker : markers) {
            longest_ = std::max(longest_, marker.size());
            image_.copies[marker] = 0;
            image_.in_arguments[marker] = 0;
        }
        const std::string proc = "/proc/" + std::to_string(pid);
        // If either file fails to open, the constructor throws, and the destructor then never runs
        // for this object.
        mem_ = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
        pagemap_ = ::open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
        if (mem_ < 0 || pagemap_ < 0) throw std::runtime_error("open " + proc + "/mem, pagemap");
    }
    ~Scanner() {
        ::close(mem_);
        ::close(pagemap_);
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Each touched page is read with its own pread, using the virtual address as the file offset.
    // An untouched or unreadable page clears the carry, so no marker is joined across a gap.
    // Clearing it first also keeps matches from spanning two mappings.
    void scan(const Mapping& mapping) {
        const std::vector<bool> touched = touched_pages(pagemap_, mapping.range);
        std::vector<char> page(kPage);
        carry_.clear();
        for (std::size_t i = 0; i < touched.size(); ++i) {
            const std::uint64_t at = mapping.range.begin + i * kPage;
            if (touched[i] && ::pread(mem_, page.data(), kPage, static_cast<off_t>(at)) ==
                                  static_cast<ssize_t>(kPage)) {
                feed(page.data(), kPage, at, mapping.name);
            } else {
                carry_.clear();
            }
        }
    }

  private:
    // Searches the carried tail of the previous page and this page; a copy lying wholly in
    // the tail was counted with the previous page.
    void feed(const char* data, std::size_t size, std::uint64_t address, const std::string& name) {
        // The window is the carry, at most longest_ - 1 bytes from the previous page, followed by
        // this page; base is the address of the window's first byte.
        std::vector<char> window(carry_);
        window.insert(window.end(), data, data + size);
        const std::uint64_t base = address - carry_.size();
        for (const auto& marker : markers_) {
            const char* from = window.data();
            const char* end = window.data() + window.size();
            while (const void* found = ::memmem(from, static_cast<std::size_t>(end - from),
                                                marker.data(), marker.size())) {
                const auto offset =
                    static_cast<std::size_t>(static_cast<const char*>(found) - window.data());
                // Moving on by one byte rather than by the marker's length counts overlapping
                // copies: "aaa" holds "aa" twice.
                from = static_cast<const char*>(found) + 1;
                // A match that ends within the carry was wholly inside the previous window and
                // already counted there. For example, with a 4-byte carry, a 3-byte marker at
                // offset 1 ends at 4 and is skipped.
                if (offset + marker.size() <= carry_.size()) continue;
                const std::uint64_t at = base + offset;
                // Hits in the environment strings, or right after a NAME= the caller set, are not
                // counted at all. Hits in the argument area count both in copies and in
                // in_arguments.
                if (environment_.holds(at) || is_environment_entry(at)) continue;
                ++image_.copies[marker];
                if (arguments_.holds(at)) ++image_.in_arguments[marker];
                std::ostringstream place;
                place << marker << " @ 0x" << std::hex << at << " (" << name << ")";
                image_.places.push_back(place.str());
            }
        }
        // longest_ - 1 bytes is the most of a marker that can lie before a page boundary while the
        // marker still crosses it; with no markers, nothing is kept.
        const std::size_t keep = std::min(window.size(), longest_ > 0 ? longest_ - 1 : 0);
        carry_.assign(window.end() - static_cast<std::ptrdiff_t>(keep), window.end());
    }

    // A copy right after "NAME=" of a variable the caller set belongs to a copy of the whole
    // environment block, such as the one the sanitizer runtime reads at start-up, not to the
    // program's own handling of the value.
    bool is_environment_entry(std::uint64_t at) const {
        for (const std::string& prefix : env_prefixes_) {
            std::string before(prefix.size(), '\0');
            if (at >= prefix.size() &&
                ::pread(mem_, before.data(), before.size(),
                        static_cast<off_t>(at - prefix.size())) ==
                    static_cast<ssize_t>(before.size()) &&
                before == prefix) {
                return true;
            }
        }
        return false;
    }

    const std::vector<std::string>& markers_;
    ExitImage& image_;
    Range arguments_;
    Range environment_;
    std::vector<std::string> env_prefixes_;
    int mem_ = -1;
    int pagemap_ = -1;
    std::size_t longest_ = 0;
    std::vector<char> carry_;
};

// Records the command line, then scans the mappings in /proc/PID/maps order into one image; it
// must run while the process is held at its exit stop.
void take_image(pid_t pid, const std::vector<std::string>& markers,
                const std::map<std::string, std::string>& env, ExitImage& image) {
    image.cmdline = cmdline_of(pid);
    Scanner scanner(pid, markers, env, image);
    for (const Mapping& mapping : readable_mappings(pid)) scanner.scan(mapping);
}

// Reads from offset 0 with pread, so the shared file position the child writes through is neither
// used nor moved, and each call returns the whole text. It stops at the first zero-length or
// failed read.
std::string contents(int fd) {
    std::string text;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

// Owns the two memory-file descriptors and closes them when destroyed; it never kills or reaps the
// process, which each caller does itself.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;

    // The stdout text followed by the stderr text, not interleaved in the order they were written.
    std::string output() const { return contents(out) + contents(err); }
    ~Child() {
        if (out >= 0) ::close(out);
        if (err >= 0) ::close(err);
    }
};

// Standard output and error go to memory files, so the program never blocks on them; under
// ptrace the program stops right after exec.
void start(Child& child, const std::string& binary, const std::vector<std::string>& args,
           const RunOptions& options, bool traced) {
    // The child starts from minimal_environment, and detect_leaks=0 is appended to any
    // ASAN_OPTIONS already there, joined with ':'. options.env is applied last, so a caller's own
    // ASAN_OPTIONS replaces the whole value. Launch is built before the fork, so the child only
    // calls dup2, ptrace and execve.
    std::map<std::string, std::string> env = minimal_environment();
    // The leak checker stops the process's threads with ptrace, which a traced process cannot.
    env["ASAN_OPTIONS"] += (env["ASAN_OPTIONS"].empty() ? "" : ":");
    env["ASAN_OPTIONS"] += "detect_leaks=0";
    for (const auto& [name, value] : options.env) env[name] = value;
    Launch launch(binary, args, env);

    // The memory files are close-on-exec, but dup2 copies onto descriptors 0 to 2 without that
    // flag, so only those copies reach the program.
    child.out = ::memfd_create("stdout", MFD_CLOEXEC);
    child.err = ::memfd_create("stderr", MFD_CLOEXEC);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (child.out < 0 || child.err < 0 || in < 0) throw std::runtime_error("descriptors");

    child.pid = ::fork();
    if (child.pid < 0) throw std::runtime_error("fork");
    if (child.pid == 0) {
        ::dup2(in, STDIN_FILENO);
        ::dup2(child.out, STDOUT_FILENO);
        ::dup2(child.err, STDERR_FILENO);
        // The parent becomes the tracer, and the following execve stops the child with SIGTRAP;
        // that is the first stop the wait loop sees.
        if (traced) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execve(binary.c_str(), launch.argv(), launch.envp());
        ::_exit(127);
    }
    ::close(in);
}

}  // namespace

ExitImage run_to_exit_image(const std::string& binary, const std::vector<std::string>& args,
                            const std::vector<std::string>& markers, const RunOptions& options) {
    Child child;
    start(child, binary, args, options, true);
    const pid_t pid = child.pid;
    ExitImage image;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool options_set = false;
    int status = 0;
    for (;;) {
        // Polling with WNOHANG every 2 ms lets the loop check the deadline. On timeout the process
        // is killed and reaped, and the status of -1 later becomes exit code -1.
        const pid_t done = ::waitpid(pid, &status, WNOHANG | __WALL);
        if (done == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, __WALL);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // Anything other than an error, an exit or a death by signal is a ptrace stop, and it must
        // be answered with PTRACE_CONT or the child stays stopped.
        if (done < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
        int forward = 0;
        if (!options_set) {
            // The stop after exec: from now on the exit stops too.
            ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
            options_set = true;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            take_image(pid, markers, options.env, image);
        } else if (WSTOPSIG(status) != SIGTRAP) {
            forward = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(forward)));
    }
    // Only a normal exit gives its own status; a timeout or an end by signal gives -1.
    image.run.exit_code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after the process has ended, from the parent's own descriptors to the memory files.
    image.run.out = contents(child.out);
    image.run.err = contents(child.err);
    return image;
}

// Each round searches all the output so far and then checks whether the program has ended. An
// ended program gives nothing and has already been reaped by that waitpid. On a match, the command
// line is read while the process still runs.
std::optional<std::string> cmdline_once_output_has(const std::string& binary,
                                                   const std::vector<std::string>& args,
                                                   const std::string& text,
                                                   const RunOptions& options) {
    Child child;
    start(child, binary, args, options, false);
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::optional<std::string> cmdline;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (child.output().find(text) != std::string::npos) {
            cmdline = cmdline_of(child.pid);
            break;
        }
        // Reaped by this call, so the kill below is skipped.
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, &status, 0);
    return cmdline;
}

}  // namespace pavon7::cli::test
