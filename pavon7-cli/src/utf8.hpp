#pragma once

#include <string_view>

#include "pavon7/bytes.hpp"

namespace pavon7::cli {

// Valid exactly when lossy decoding has nothing to replace.
inline bool is_valid_utf8(std::string_view text) {
    return pavon7::utf8_lossy(text) == text;
}

}  // namespace pavon7::cli
