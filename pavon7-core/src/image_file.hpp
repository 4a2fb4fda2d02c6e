#pragma once

// Reading picture files, apart from decoding them: the console's picture search opens the file
// itself and hands the descriptor to the process that reads it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"
#include "unique_fd.hpp"

namespace pavon7::detail {

// "can't open {path}: {system error text}", the path as given.
TokenError cant_open(std::string_view path, int error_number);

// Opens a picture file for reading: a directory fails with EISDIR, a regular file larger than
// `limit` bytes with EFBIG; other failures give the system's error number.
std::expected<UniqueFd, int> open_image_file(std::string_view path, std::uint64_t limit);

// Everything left to read from `fd`, never allocating more than `limit` + 1 bytes: EFBIG when
// there is more, or the system's error number of a failed read.
std::expected<Bytes, int> read_image_fd(int fd, std::uint64_t limit);

// The same, for a descriptor whose size was taken before (a regular file's size, or nothing for
// a pipe or device): it is not asked again.
std::expected<Bytes, int> read_image_fd(int fd, std::optional<std::uint64_t> file_size,
                                        std::uint64_t limit);

// The size of the regular file behind `fd`, nothing for a pipe or device; or the system's error
// number. A directory fails with EISDIR.
std::expected<std::optional<std::uint64_t>, int> image_fd_size(int fd);

}  // namespace pavon7::detail
