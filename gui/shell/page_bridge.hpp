#pragma once

// Command calls of the page: POST /ipc/<command> on the page's own origin.

#include <webkit2/webkit2.h>

#include "app_window.hpp"

namespace pavon7_shell {

// Checks the invoke key, reads the body without blocking the main loop, hands the call to the
// command layer and finishes the request with its one answer.
void handle_ipc_request(AppWindow& app, WebKitURISchemeRequest* request, std::string command);

}  // namespace pavon7_shell
