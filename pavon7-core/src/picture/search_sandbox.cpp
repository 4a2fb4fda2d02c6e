#include "search_sandbox.hpp"

#include <fcntl.h>
#include <seccomp.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <span>

#include "qr_search_limits.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The leak check at exit stops the process from a traced helper thread: calls no filter of
// a sandbox can allow. The same code's leaks are checked where the tests run it in-process.
extern "C" int __lsan_is_turned_off() {
    return 1;
}
#endif

namespace pavon7::detail {
namespace {

using Filter = std::unique_ptr<void, decltype(&seccomp_release)>;

// A call allowed, with at most one of its arguments compared.
struct Rule {
    int call;
    std::optional<scmp_arg_cmp> when = std::nullopt;
};

scmp_arg_cmp argument_is(unsigned argument, scmp_datum_t value) {
    return scmp_arg_cmp{argument, SCMP_CMP_EQ, value, 0};
}

int allow_all(const Filter& filter, std::span<const Rule> rules) {
    for (const Rule& rule : rules) {
        const int error =
            rule.when
                ? seccomp_rule_add_array(filter.get(), SCMP_ACT_ALLOW, rule.call, 1, &*rule.when)
                : seccomp_rule_add_array(filter.get(), SCMP_ACT_ALLOW, rule.call, 0, nullptr);
        if (error != 0) return -error;
    }
    return 0;
}

}  // namespace

int apply_search_sandbox() {
    const Filter filter(seccomp_init(SCMP_ACT_KILL_PROCESS), &seccomp_release);
    if (!filter) return ENOMEM;
    // The calls seen under strace in searches of every picture format, through both readers,
    // on refusals, read errors and the memory limit, on the descriptors it holds: the input on
    // 0, the answer on 1, messages on 2.
    const Rule rules[] = {
        {SCMP_SYS(read), argument_is(0, STDIN_FILENO)},
        {SCMP_SYS(newfstatat), argument_is(0, STDIN_FILENO)},
        {SCMP_SYS(write), argument_is(0, STDOUT_FILENO)},
        {SCMP_SYS(write), argument_is(0, STDERR_FILENO)},
        {SCMP_SYS(mmap)},
        {SCMP_SYS(munmap)},
        // realloc of a block past the allocator's heap.
        {SCMP_SYS(mremap)},
        {SCMP_SYS(madvise)},
        {SCMP_SYS(brk)},
        {SCMP_SYS(futex)},
        {SCMP_SYS(clock_gettime)},
        // glibc's qsort sizes its buffer by the memory installed.
        {SCMP_SYS(sysinfo)},
        // The CPU limit, lowered once the picture's size is known; on this process only.
        {SCMP_SYS(setitimer), argument_is(0, ITIMER_PROF)},
        {SCMP_SYS(prlimit64), argument_is(0, 0)},
        // abort() signals this process only.
        {SCMP_SYS(rt_sigprocmask)},
        {SCMP_SYS(getpid)},
        {SCMP_SYS(gettid)},
        {SCMP_SYS(tgkill), argument_is(0, static_cast<scmp_datum_t>(::getpid()))},
        {SCMP_SYS(rt_sigreturn)},
        {SCMP_SYS(exit_group)},
        {SCMP_SYS(exit)},
    };
    if (const int error = allow_all(filter, rules); error != 0) return error;
    if constexpr (QR_SEARCH_SANITIZED) {
        // The sanitizers' runtime reads its own maps and the program's symbols when it reports
        // (files opened for reading only, never created or written), and tests memory it walks.
        const Rule reports[] = {
            {SCMP_SYS(openat), scmp_arg_cmp{2, SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT, O_RDONLY}},
            {SCMP_SYS(read)},
            {SCMP_SYS(write)},
            {SCMP_SYS(pread64)},
            // Its test of whether memory can be read: a write of it into a pipe of its own.
            {SCMP_SYS(pipe2)},
            {SCMP_SYS(newfstatat)},
            {SCMP_SYS(lseek)},
            {SCMP_SYS(close)},
            {SCMP_SYS(readlink)},
            {SCMP_SYS(getppid)},
            {SCMP_SYS(sched_yield)},
            {SCMP_SYS(sigaltstack)},
            {SCMP_SYS(rt_sigaction)},
        };
        if (const int error = allow_all(filter, reports); error != 0) return error;
    }
    return -seccomp_load(filter.get());
}

}  // namespace pavon7::detail
