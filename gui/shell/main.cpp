// pavon7-gui: the desktop program. Start-up order: remote inspection switched off, the run's
// invoke key, the command layer (its trace switch off), the display, window "main" with the
// page, then the versioned title.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "app_window.hpp"
#include "asset_scheme.hpp"
#include "automation.hpp"
#include "core/app_identity.hpp"
#include "core/bridge_script.hpp"
#include "core/invoke_key.hpp"
#include "page_events.hpp"
#include "pavon7_gui/command_layer.hpp"

namespace {

[[noreturn]] void fail_start(std::string_view reason) {
    std::fprintf(stderr, "error while running the application: %.*s\n",
                 static_cast<int>(reason.size()), reason.data());
    std::fflush(stderr);
    std::_Exit(101);
}

// WebKit serves its pages for remote inspection, script evaluation included, to anyone who
// reaches the address in one of these variables, whatever the view's developer settings. Only
// a test run opens that door: the WebDriver side connects through WEBKIT_INSPECTOR_SERVER.
constexpr std::array<const char*, 2> REMOTE_INSPECTION_VARIABLES = {"WEBKIT_INSPECTOR_SERVER",
                                                                    "WEBKIT_INSPECTOR_HTTP_SERVER"};

bool asks_for_automation(int argc, char** argv) {
    return std::any_of(argv + 1, argv + argc,
                       [](const char* arg) { return std::string_view(arg) == "--automation"; });
}

void add_bridge(pavon7_shell::AppWindow& app) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(app.view);
    const std::string source = pavon7_shell::bridge_script(app.invoke_key);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pavon7_shell;
    // First of all, while no other thread can read the environment; the WebKit processes
    // started later inherit it.
    if (!asks_for_automation(argc, argv)) {
        for (const char* name : REMOTE_INSPECTION_VARIABLES) g_unsetenv(name);
    }
    // Everything below lives until the process ends: closing the window ends the process at
    // once, without waiting for jobs that may sit in a wait for a card.
    auto* app = new AppWindow;
    try {
        app->invoke_key = make_invoke_key(pavon7_gui::Environment::system().fill_random);
    } catch (const std::exception& e) {
        fail_start(e.what());
    }
    auto* shell = new GtkShell(*app);
    app->layer = new pavon7_gui::CommandLayer(*shell);

    if (!gtk_init_check(&argc, &argv)) {
        const char* display = g_getenv("DISPLAY");
        fail_start(std::string("cannot open display: ") + (display != nullptr ? display : ""));
    }
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") {
            app->automation = true;
        } else {
            fail_start(std::string("unknown argument: ") + argv[i]);
        }
    }
    g_set_prgname(std::string(PACKAGE_NAME).c_str());
    g_set_application_name(std::string(PRODUCT_NAME).c_str());

    // Nothing of the page is kept on disk: no cache, cookies or storage under the home folder.
    app->context = webkit_web_context_new_ephemeral();
    register_page_scheme(*app);
    if (app->automation) allow_automation(*app);

    create_main_window(*app);
    add_bridge(*app);
    gtk_widget_show_all(app->window);
    webkit_web_view_load_uri(app->view, std::string(START_URL).c_str());
    set_main_window_title(*app);

    gtk_main();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}
