#pragma once

// Answers of the page scheme. Each request is finished exactly once, on the main thread.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace pavon7_shell {

using ExtraHeaders = std::vector<std::pair<std::string_view, std::string_view>>;

void finish_bytes(WebKitURISchemeRequest* request, unsigned status, std::string_view content_type,
                  std::vector<std::uint8_t>&& bytes, const ExtraHeaders& extra = {});
void finish_text(WebKitURISchemeRequest* request, unsigned status, std::string_view text);

}  // namespace pavon7_shell
