#include "image_file.hpp"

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
#include "pavon7/image.hpp"

namespace pavon7 {
namespace detail {

TokenError cant_open(std::string_view path, int error_number) {
    return invalid_parameter(
        fmt::format("can't open {}: {}", path, std::generic_category().message(error_number)));
}

std::expected<UniqueFd, int> open_image_file(std::string_view path, std::uint64_t limit) {
    const std::string name(path);
    UniqueFd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::unexpected(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(errno);
    if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > limit) {
        return std::unexpected(EFBIG);
    }
    return file;
}

std::expected<std::optional<std::uint64_t>, int> image_fd_size(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno);
    if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(info.st_mode)) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(info.st_size));
}

std::expected<Bytes, int> read_image_fd(int fd, std::uint64_t limit) {
    const auto size = image_fd_size(fd);
    if (!size) return std::unexpected(size.error());
    return read_image_fd(fd, *size, limit);
}

std::expected<Bytes, int> read_image_fd(int fd, std::optional<std::uint64_t> file_size,
                                        std::uint64_t limit) {
    if (file_size && *file_size > limit) return std::unexpected(EFBIG);
    // A regular file is read into room for its size. A pipe or device has no size: room for
    // the whole limit is reserved at once, which takes address space but no memory until
    // written, so the content is never copied to a bigger buffer (doubling would peak at
    // one and a half times the limit, and copy all of it). Growing files get the same.
    constexpr std::size_t READ_STEP = std::size_t{1} << 20;
    const std::uint64_t room = file_size ? *file_size + 1 : limit + 1;
    Bytes content;
    try {
        content.reserve(static_cast<std::size_t>(room));
        advise_huge_pages(content.data(), content.capacity());
    } catch (const std::bad_alloc&) {
        return std::unexpected(ENOMEM);
    }
    std::size_t filled = 0;
    for (;;) {
        if (filled > limit) return std::unexpected(EFBIG);
        if (filled == content.capacity()) {
            try {
                content.reserve(static_cast<std::size_t>(limit + 1));
                advise_huge_pages(content.data(), content.capacity());
            } catch (const std::bad_alloc&) {
                return std::unexpected(ENOMEM);
            }
        }
        const std::size_t step = std::min(READ_STEP, content.capacity() - filled);
        content.resize(filled + step);
        const ssize_t got = ::read(fd, content.data() + filled, step);
        if (got < 0) {
            if (errno == EINTR) {
                content.resize(filled);
                continue;
            }
            return std::unexpected(errno);
        }
        filled += static_cast<std::size_t>(got);
        content.resize(filled);
        if (got == 0) break;
    }
    return content;
}

}  // namespace detail

Result<Bytes> read_image_file(std::string_view path, std::uint64_t limit) {
    auto file = detail::open_image_file(path, limit);
    if (!file) return std::unexpected(detail::cant_open(path, file.error()));
    auto content = detail::read_image_fd(file->get(), limit);
    if (!content) return std::unexpected(detail::cant_open(path, content.error()));
    return std::move(*content);
}

}  // namespace pavon7
