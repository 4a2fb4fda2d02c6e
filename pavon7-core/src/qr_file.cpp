#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "pavon7/qr.hpp"

namespace pavon7 {
namespace {

TokenError cant_open(std::string_view path, int error_number) {
    return invalid_parameter(
        fmt::format("can't open {}: {}", path, std::generic_category().message(error_number)));
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

Result<Bytes> read_image_file(std::string_view path, std::uint64_t limit) {
    const std::string name(path);
    FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(cant_open(path, errno));

    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(cant_open(path, errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(cant_open(path, EISDIR));
    // The size on disk only sizes the first allocation; pipes and growing files are read
    // until their end, never past the limit.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > limit) {
        return std::unexpected(cant_open(path, EFBIG));
    }

    Bytes content;
    const std::uint64_t expected =
        S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    content.resize(static_cast<std::size_t>(std::min<std::uint64_t>(expected, limit) + 1));
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (content.size() > limit) return std::unexpected(cant_open(path, EFBIG));
            const std::uint64_t grown = std::min<std::uint64_t>(
                std::max<std::uint64_t>(content.size() * 2, 1u << 16), limit + 1);
            content.resize(static_cast<std::size_t>(grown));
        }
        const ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(cant_open(path, errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) return std::unexpected(cant_open(path, EFBIG));
    content.resize(filled);
    return content;
}

Result<std::vector<std::string>> decode_qr_image_file(std::string_view path) {
    auto content = read_image_file(path);
    if (!content) return std::unexpected(std::move(content.error()));
    return decode_qr_image_bytes(*content);
}

}  // namespace pavon7
