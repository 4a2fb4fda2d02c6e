#pragma once

#include <string>
#include <vector>

#include "cli_error.hpp"

namespace pavon7::cli {

// The texts of the QR codes in the image file at `path`; at least one.
CliValue<std::vector<std::string>> read_qr_texts(const std::string& path);

}  // namespace pavon7::cli
