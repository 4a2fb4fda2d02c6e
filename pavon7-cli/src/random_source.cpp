/*
 * Draws an exact number of random bytes from a fill function, getrandom by default. It calls the
 * function again and again, because one call may deliver fewer bytes than asked. A failed draw
 * wipes what was filled and reports the system error.
 */
#include "random_source.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pavon7::cli {

long system_random_fill(std::span<std::uint8_t> buffer) {
    return static_cast<long>(::getrandom(buffer.data(), buffer.size(), 0));
}

CliValue<Bytes> random_bytes(std::size_t count, const RandomFill& fill) {
    Bytes bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        const long got = fill(std::span(bytes).subspan(filled));
        if (got < 0 && errno == EINTR) continue;
        // A return of 0 is reported as EIO, so the loop cannot spin forever.
        if (got <= 0) {
            const int error = got < 0 ? errno : EIO;
            wipe(bytes);
            return std::unexpected(
                CliError{std::string("can't read the operating system's random source: ") +
                             std::strerror(error),
                         1});
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace pavon7::cli
