#pragma once

// The program's one window "main" with its web view, and what the rest of the shell shares.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

#include "core/page_restarts.hpp"
#include "core/page_watch.hpp"

namespace pavon7_gui {
class CommandLayer;
}

namespace pavon7_shell {

struct AppWindow {
    std::string invoke_key;
    bool automation = false;
    pavon7_gui::CommandLayer* layer = nullptr;
    WebKitWebContext* context = nullptr;
    GtkWidget* window = nullptr;  // null once the window is gone
    WebKitWebView* view = nullptr;
    PageRestarts page_restarts;  // the page's loads after its web process ended
    PageWatch page_watch;        // whether the page's web process still answers
};

// Builds window "main" with its view (not yet loading), under the window policies: navigation
// kept on the page's origin, no new windows, camera video only for the page, nothing else.
// When the view's web process ends, the page is loaded again (same run, same key); so it is
// when the process stops answering, which the window then ends.
void create_main_window(AppWindow& app);

// The setup hook: the versioned title, once the window exists.
void set_main_window_title(AppWindow& app);

}  // namespace pavon7_shell
