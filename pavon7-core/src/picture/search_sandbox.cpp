#include "search_sandbox.hpp"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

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

// A call, and the comparisons of its arguments that must all hold.
struct Rule {
    int call;
    std::vector<scmp_arg_cmp> when = {};
};

scmp_arg_cmp argument_is(unsigned argument, scmp_datum_t value) {
    return scmp_arg_cmp{argument, SCMP_CMP_EQ, value, 0};
}

// The bits of `mask` in the argument are `value`.
scmp_arg_cmp argument_bits(unsigned argument, scmp_datum_t mask, scmp_datum_t value) {
    return scmp_arg_cmp{argument, SCMP_CMP_MASKED_EQ, mask, value};
}

// An int argument: the kernel reads only its low 32 bits.
scmp_arg_cmp int_argument_is(unsigned argument, std::uint32_t value) {
    return argument_bits(argument, 0xffffffffu, value);
}

int add_all(const Filter& filter, std::uint32_t action, std::span<const Rule> rules) {
    for (const Rule& rule : rules) {
        const int error =
            seccomp_rule_add_array(filter.get(), action, rule.call,
                                   static_cast<unsigned>(rule.when.size()), rule.when.data());
        if (error != 0) return -error;
    }
    return 0;
}

// A call of another architecture's table (int 0x80, x32) ends the process, not only the thread
// that made it.
Filter new_filter(std::uint32_t default_action) {
    Filter filter(seccomp_init(default_action), &seccomp_release);
    if (filter &&
        seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) {
        filter.reset();
    }
    return filter;
}

// The seal's filter, made before the first is loaded: making one asks the kernel what it
// supports, which the first refuses.
Filter& seal_filter() {
    static Filter filter(nullptr, &seccomp_release);
    return filter;
}

int prepare_seal() {
    Filter filter = new_filter(SCMP_ACT_ALLOW);
    if (!filter) return ENOMEM;
    // No new privileges is set already: asking again is a call the first filter refuses.
    if (const int error = seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_NNP, 0); error != 0)
        return -error;
    const Rule changes[] = {
        {SCMP_SYS(setitimer)},
        {SCMP_SYS(prlimit64), {scmp_arg_cmp{2, SCMP_CMP_NE, 0, 0}}},
        {SCMP_SYS(seccomp)},
    };
    if (const int error = add_all(filter, SCMP_ACT_KILL_PROCESS, changes); error != 0) return error;
    seal_filter() = std::move(filter);
    return 0;
}

}  // namespace

int apply_search_sandbox() {
    if (const int error = prepare_seal(); error != 0) return error;
    const Filter filter = new_filter(SCMP_ACT_KILL_PROCESS);
    if (!filter) return ENOMEM;
    // The calls seen under strace in searches of every picture format, through both readers,
    // on refusals, read errors and the memory limit, on the descriptors it holds: the input on
    // 0, the answer on 1, messages on 2.
    const Rule rules[] = {
        {SCMP_SYS(read), {argument_is(0, STDIN_FILENO)}},
        {SCMP_SYS(write), {argument_is(0, STDOUT_FILENO)}},
        {SCMP_SYS(write), {argument_is(0, STDERR_FILENO)}},
        // Private memory only, never executable: shared memory escapes the data limit, and
        // code made at run time is code the picture chose. No other flag: locked, huge-page
        // and populated mappings reach what privilege grants, or the machine's memory.
        {SCMP_SYS(mmap),
         {argument_bits(2, PROT_EXEC, 0), int_argument_is(3, MAP_PRIVATE | MAP_ANONYMOUS)}},
        {SCMP_SYS(munmap)},
        // realloc of a block past the allocator's heap; the mapping keeps its kind.
        {SCMP_SYS(mremap)},
        // Our own advice on large buffers; any other (taking pages out of use for the
        // machine, among them) ends the process.
        {SCMP_SYS(madvise), {int_argument_is(2, MADV_HUGEPAGE)}},
        {SCMP_SYS(brk)},
        {SCMP_SYS(futex)},
        {SCMP_SYS(clock_gettime)},
        // glibc's qsort sizes its buffer by the memory installed.
        {SCMP_SYS(sysinfo)},
        // The CPU limit, lowered once the picture's size is known, on this process only; then
        // the seal.
        {SCMP_SYS(setitimer), {argument_is(0, ITIMER_PROF)}},
        {SCMP_SYS(prlimit64), {argument_is(0, 0)}},
        {SCMP_SYS(seccomp), {argument_is(0, SECCOMP_SET_MODE_FILTER), argument_is(1, 0)}},
        // abort() signals this process only.
        {SCMP_SYS(rt_sigprocmask)},
        {SCMP_SYS(getpid)},
        {SCMP_SYS(gettid)},
        {SCMP_SYS(tgkill), {argument_is(0, static_cast<scmp_datum_t>(::getpid()))}},
        {SCMP_SYS(rt_sigreturn)},
        {SCMP_SYS(exit_group)},
        {SCMP_SYS(exit)},
    };
    if (const int error = add_all(filter, SCMP_ACT_ALLOW, rules); error != 0) return error;
    if constexpr (QR_SEARCH_SANITIZED) {
        // The sanitizers' runtime reads its own maps and the program's symbols when it reports
        // (files opened for reading only: no flag that creates, truncates or writes), and tests
        // memory it walks.
        constexpr scmp_datum_t SANITIZER_MAP_FLAGS =
            MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS | MAP_NORESERVE;
        // O_TMPFILE is its own bit and O_DIRECTORY; directories may be read.
        constexpr scmp_datum_t WRITING =
            O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
        const Rule reports[] = {
            {SCMP_SYS(openat), {argument_bits(2, WRITING, O_RDONLY)}},
            {SCMP_SYS(open), {argument_bits(1, WRITING, O_RDONLY)}},
            {SCMP_SYS(fcntl), {argument_is(1, F_SETFD)}},
            // Whether its messages go to a terminal, to colour them.
            {SCMP_SYS(ioctl), {argument_is(0, STDERR_FILENO), argument_is(1, TCGETS)}},
            // The program's libraries, looked up by name.
            {SCMP_SYS(newfstatat)},
            {SCMP_SYS(read)},
            {SCMP_SYS(write)},
            {SCMP_SYS(pread64)},
            // Its test of whether memory can be read: a write of it into a pipe of its own.
            {SCMP_SYS(pipe2)},
            {SCMP_SYS(lseek)},
            {SCMP_SYS(close)},
            {SCMP_SYS(readlink)},
            {SCMP_SYS(getppid)},
            {SCMP_SYS(sched_yield)},
            {SCMP_SYS(sigaltstack)},
            {SCMP_SYS(rt_sigaction)},
            // Its allocator's and shadow memory's mappings, its symbol files mapped for
            // reading, and its advice on them.
            {SCMP_SYS(mmap),
             {argument_bits(2, PROT_EXEC, 0),
              argument_bits(3, MAP_TYPE | (0xffffffffu & ~SANITIZER_MAP_FLAGS), MAP_PRIVATE)}},
            {SCMP_SYS(madvise), {int_argument_is(2, MADV_DONTNEED)}},
            {SCMP_SYS(madvise), {int_argument_is(2, MADV_NOHUGEPAGE)}},
            {SCMP_SYS(madvise), {int_argument_is(2, MADV_DONTDUMP)}},
        };
        if (const int error = add_all(filter, SCMP_ACT_ALLOW, reports); error != 0) return error;
    }
    return -seccomp_load(filter.get());
}

int seal_search_limits() {
    Filter& filter = seal_filter();
    if (!filter) return EINVAL;
    const int error = -seccomp_load(filter.get());
    filter.reset();
    return error;
}

}  // namespace pavon7::detail
