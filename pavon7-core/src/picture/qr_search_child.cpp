// The picture search process: limits first, then the input on standard input, then the
// answer on standard output (see qr_search_reply.hpp).

#include "qr_search_child.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "image_file.hpp"
#include "pavon7/qr.hpp"
#include "qr_search_limits.hpp"
#include "qr_search_reply.hpp"
#include "search_privileges.hpp"
#include "search_sandbox.hpp"
#include "second_qr_reader.hpp"

namespace pavon7 {
namespace {

using namespace std::chrono;

constexpr int EXIT_USAGE = 2;

bool set_limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit value{soft, hard};
    return ::setrlimit(resource, &value) == 0;
}

bool limit_cpu_seconds(milliseconds limit) {
    return set_limit(RLIMIT_CPU,
                     static_cast<rlim_t>(detail::qr_search_cpu_soft_seconds(limit).count()),
                     static_cast<rlim_t>(detail::qr_search_cpu_hard_seconds(limit).count()));
}

// A whole decimal number, nothing before or after it.
template <typename Number>
std::optional<Number> number_of(std::string_view digits) {
    Number value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The caller named itself: a search whose caller ended before the death signal was asked for
// has been handed to another process already.
bool caller_still_there() {
    const char* caller = std::getenv(detail::QR_SEARCH_CALLER_VARIABLE.data());
    if (caller == nullptr) return ::getppid() != 1;  // started by hand
    const auto expected = number_of<pid_t>(caller);
    return expected && ::getppid() == *expected;
}

// The size of the regular file on standard input, nothing for a stream, or why it can't be
// read.
using InputSize = std::expected<std::optional<std::uint64_t>, int>;

// Limits that hold from before the first byte is read. The input's size is known from its
// descriptor, taken here, as the filter allows no question about files; a stream counts as
// large as the budget lets it be.
bool limit_process(InputSize& input_size) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    // Its memory holds seeds: no core file, and no other process of the user reads it.
    if (!set_limit(RLIMIT_CORE, 0, 0)) return false;
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return false;
    // A search never outlives its caller.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return false;
    if (!caller_still_there()) {
        errno = ESRCH;
        return false;
    }
    if (!limit_cpu_seconds(detail::QR_SEARCH_CPU_MOST)) return false;
    input_size = detail::image_fd_size(STDIN_FILENO);
    // The sanitizers reserve terabytes of address space for their own books.
    if constexpr (!detail::QR_SEARCH_SANITIZED) {
        const auto memory = static_cast<rlim_t>(detail::qr_search_memory_limit(
            input_size.value_or(std::nullopt).value_or(IMAGE_MEMORY_BUDGET + 1)));
        // The data limit counts what the heap and private mappings hold; the address space
        // counts every mapping besides, and the page tables of none can grow past it.
        const auto space = memory + static_cast<rlim_t>(detail::QR_SEARCH_PROGRAM_SPACE);
        if (!set_limit(RLIMIT_DATA, memory, memory) || !set_limit(RLIMIT_AS, space, space))
            return false;
    }
    return true;
}

[[noreturn]] void fail_limits(const char* what, int error) {
    std::fprintf(stderr, "pavon7-qr-search: can't %s: %s\n", what, std::strerror(error));
    std::_Exit(1);
}

// The CPU time a picture of this size may take, counted from the start: what was already
// spent reading it is taken off. The timer's signal ends the process. Then the timer and
// limits are sealed: nothing read after can move them.
void limit_cpu_to_picture(std::uint64_t pixels) {
    const milliseconds limit = detail::qr_search_cpu_limit(pixels);
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    const auto spent =
        duration_cast<milliseconds>(seconds(used.tv_sec) + nanoseconds(used.tv_nsec));
    const milliseconds left = limit > spent ? limit - spent : milliseconds(1);
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(left.count() / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(left.count() % 1000 * 1000);
    if (::setitimer(ITIMER_PROF, &timer, nullptr) != 0) fail_limits("set its timer", errno);
    // Past what was spent, or the kernel's kill would come before the timer's signal.
    if (!limit_cpu_seconds(std::max(limit, spent))) fail_limits("set its limits", errno);
    if (const int error = detail::seal_search_limits(); error != 0)
        fail_limits("seal its limits", error);
}

int answer(Result<std::vector<std::string>> found) {
    Bytes reply;
    if (found) {
        for (auto& text : *found) detail::append_reply_record(reply, detail::ReplyTag::Text, text);
        wipe(*found);
    } else {
        // Every refusal of the decoders is an invalid parameter; the caller makes it one again.
        const auto* invalid = found.error().get_if<error::InvalidParameter>();
        detail::append_reply_record(reply, detail::ReplyTag::Refusal,
                                    invalid ? invalid->reason : found.error().display());
    }
    detail::append_reply_record(reply, detail::ReplyTag::End, {});
    const bool written = detail::write_all(STDOUT_FILENO, reply);
    wipe(reply);
    return written ? 0 : 1;
}

int answer_read_error(int error_number) {
    Bytes reply;
    detail::append_read_error_record(reply, error_number);
    detail::append_reply_record(reply, detail::ReplyTag::End, {});
    return detail::write_all(STDOUT_FILENO, reply) ? 0 : 1;
}

int usage() {
    std::fputs(
        "usage: pavon7-qr-search file | grey WIDTH HEIGHT | picture LAYOUT SAMPLE WIDTH HEIGHT\n"
        "(the picture on standard input; started by pavon7 and pavon7-gui)\n",
        stderr);
    return EXIT_USAGE;
}

// The input read whole, or why it can't be.
std::expected<Bytes, int> read_input(const InputSize& size) {
    if (!size) return std::unexpected(size.error());
    return detail::read_image_fd(STDIN_FILENO, *size, IMAGE_MEMORY_BUDGET);
}

int search(int argc, char** argv, const InputSize& input_size) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "file" && argc == 2) {
        auto file = read_input(input_size);
        if (!file) return answer_read_error(file.error());
        return answer(decode_qr_image_bytes(*file, [](std::uint32_t width, std::uint32_t height) {
            limit_cpu_to_picture(std::uint64_t{width} * height);
        }));
    }
    if (mode == "grey" && argc == 4) {
        const auto width = number_of<std::uint32_t>(argv[2]);
        const auto height = number_of<std::uint32_t>(argv[3]);
        if (!width || !height) return usage();
        limit_cpu_to_picture(std::uint64_t{*width} * *height);
        auto pixels = read_input(input_size);
        if (!pixels) return answer_read_error(pixels.error());
        return answer(decode_qr_grids(*width, *height, *pixels));
    }
    if (mode == "picture" && argc == 6) {
        const auto layout = number_of<std::uint32_t>(argv[2]);
        const auto sample = number_of<std::uint32_t>(argv[3]);
        const auto width = number_of<std::uint32_t>(argv[4]);
        const auto height = number_of<std::uint32_t>(argv[5]);
        if (!layout || !sample || !width || !height || *layout > std::uint32_t(PixelLayout::Bgra) ||
            *sample > std::uint32_t(SampleType::F32)) {
            return usage();
        }
        limit_cpu_to_picture(std::uint64_t{*width} * *height);
        auto pixels = read_input(input_size);
        if (!pixels) return answer_read_error(pixels.error());
        const ImageView view{*width, *height, static_cast<PixelLayout>(*layout),
                             static_cast<SampleType>(*sample), *pixels};
        return answer(decode_qr_image(view));
    }
    return usage();
}

}  // namespace

int run_qr_search_process(int argc, char** argv) {
    if (const int error = detail::drop_capabilities(); error != 0) {
        return answer(std::unexpected(invalid_parameter(
            std::string("the picture search failed: the search process can't give up its "
                        "privileges: ") +
            std::strerror(error))));
    }
    InputSize input_size;
    if (!limit_process(input_size)) {
        std::fprintf(stderr, "pavon7-qr-search: can't set its limits: %s\n", std::strerror(errno));
        return 1;
    }
    // The last files it opens: the second reader's text conversions. Without them a code it
    // reads would end the search by the filter: no search then, and the caller is told why.
    if (!detail::prepare_second_reader()) {
        return answer(std::unexpected(invalid_parameter(
            "the picture search failed: the second QR reader's text conversions are missing")));
    }
    if (const int error = detail::apply_search_sandbox(); error != 0) {
        std::fprintf(stderr, "pavon7-qr-search: can't narrow its calls: %s\n",
                     std::strerror(error));
        return 1;
    }
    try {
        return search(argc, argv, input_size);
    } catch (const std::bad_alloc&) {
        // Past its memory limit: the picture needed more than the budget.
        return answer(std::unexpected(
            invalid_parameter("can't read the image: " + std::string(IMAGE_MEMORY_LIMIT))));
    }
}

}  // namespace pavon7
