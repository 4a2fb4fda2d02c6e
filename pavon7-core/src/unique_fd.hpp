/*
 * Holds a POSIX file descriptor with move-only ownership and closes it on destruction or reset.
 * write_all loops writes to a raw descriptor until every byte is out.
 */
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pavon7/bytes.hpp"

namespace pavon7::detail {

// Owns a file descriptor and closes it once.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    // The source is left at -1, so only one of the two objects will ever close the descriptor.
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Writes all of `bytes`, through interruptions and short writes.
inline bool write_all(int fd, ByteView bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        // A write that puts zero bytes also ends with false, so a descriptor that accepts nothing
        // cannot keep the loop spinning.
        if (put <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

}  // namespace pavon7::detail
