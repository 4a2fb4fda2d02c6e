/*
 * Reads the image file whole, then decodes its QR codes; a read failure returns its own error.
 */
#include "pavon7/qr.hpp"

namespace pavon7 {

Result<std::vector<std::string>> decode_qr_image_file(std::string_view path) {
    auto content = read_image_file(path);
    if (!content) return std::unexpected(std::move(content.error()));
    return decode_qr_image_bytes(*content);
}

}  // namespace pavon7
