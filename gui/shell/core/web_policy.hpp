#pragma once

// What the window lets the page do beyond showing itself.

#include <string_view>

namespace pavon7_shell {

// Whether an address is on the page's own origin (pavon7://localhost/...). The window
// navigates nowhere else.
bool is_page_uri(std::string_view uri);

struct MediaRequest {
    bool video = false;
    bool audio = false;
    bool display = false;
    std::string_view page_uri;  // the address of the page that asks
};

// Camera video alone, asked by the page itself; everything else is denied.
bool allow_media_request(const MediaRequest& request);

}  // namespace pavon7_shell
