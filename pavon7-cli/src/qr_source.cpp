#include "qr_source.hpp"

#include "pavon7/qr.hpp"

namespace pavon7::cli {

CliValue<std::vector<std::string>> read_qr_texts(const std::string& path) {
    // The library reads the file under its memory cap, recognises the format from the content
    // and decodes every QR code it finds.
    auto texts = decode_qr_image_file(path);
    if (!texts) return std::unexpected(to_cli_error(std::move(texts.error())));
    if (texts->empty()) return std::unexpected(to_cli_error(invalid_parameter("no QR code found")));
    return std::move(*texts);
}

}  // namespace pavon7::cli
