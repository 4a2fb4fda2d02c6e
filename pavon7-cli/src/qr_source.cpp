#include "qr_source.hpp"

#include "pavon7/qr_search.hpp"

namespace pavon7::cli {

CliValue<std::vector<std::string>> read_qr_texts(const std::string& path) {
    // A process of its own reads the file under the memory cap, recognises the format from the
    // content and decodes every QR code it finds, within its time limit.
    auto texts = search_qr_file(path);
    if (!texts) return std::unexpected(to_cli_error(std::move(texts.error())));
    if (texts->empty()) return std::unexpected(to_cli_error(invalid_parameter("no QR code found")));
    return std::move(*texts);
}

}  // namespace pavon7::cli
