#include "pavon7_gui/shell.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "pavon7/clock.hpp"
#include "pavon7_gui/results.hpp"

namespace pavon7_gui {

std::string Reply::payload_json() const {
    return ok_ ? content_ : write_string(content_);
}

void Responder::reply(Reply answer) && {
    auto sink = std::move(sink_);
    sink_ = nullptr;
    if (sink) sink(std::move(answer));
}

namespace {

// getrandom(2) without flags blocks only until the kernel pool is first seeded, then never.
void fill_from_os(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

Environment Environment::system() {
    Environment env;
    env.unix_now = [] { return pavon7::unix_now(); };
    env.fill_random = fill_from_os;
    // Each search may take hundreds of MiB and a core of its own.
    env.search_places = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    return env;
}

}  // namespace pavon7_gui
