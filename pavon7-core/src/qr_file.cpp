#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <system_error>

#include "huge_pages.hpp"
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
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > limit) {
        return std::unexpected(cant_open(path, EFBIG));
    }

    // A regular file is read into room for its size. A pipe or device has no size: room for
    // the whole limit is reserved at once, which takes address space but no memory until
    // written, so the content is never copied to a bigger buffer (doubling would peak at
    // one and a half times the limit, and copy all of it). Growing files get the same.
    constexpr std::size_t READ_STEP = std::size_t{1} << 20;
    const std::uint64_t room =
        S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) + 1 : limit + 1;
    Bytes content;
    try {
        content.reserve(static_cast<std::size_t>(room));
        advise_huge_pages(content.data(), content.capacity());
    } catch (const std::bad_alloc&) {
        return std::unexpected(cant_open(path, ENOMEM));
    }
    std::size_t filled = 0;
    for (;;) {
        if (filled > limit) return std::unexpected(cant_open(path, EFBIG));
        if (filled == content.capacity()) {
            try {
                content.reserve(static_cast<std::size_t>(limit + 1));
                advise_huge_pages(content.data(), content.capacity());
            } catch (const std::bad_alloc&) {
                return std::unexpected(cant_open(path, ENOMEM));
            }
        }
        const std::size_t step = std::min(READ_STEP, content.capacity() - filled);
        content.resize(filled + step);
        const ssize_t got = ::read(file.get(), content.data() + filled, step);
        if (got < 0) {
            if (errno == EINTR) {
                content.resize(filled);
                continue;
            }
            return std::unexpected(cant_open(path, errno));
        }
        filled += static_cast<std::size_t>(got);
        content.resize(filled);
        if (got == 0) break;
    }
    return content;
}

Result<std::vector<std::string>> decode_qr_image_file(std::string_view path) {
    auto content = read_image_file(path);
    if (!content) return std::unexpected(std::move(content.error()));
    return decode_qr_image_bytes(*content);
}

}  // namespace pavon7
