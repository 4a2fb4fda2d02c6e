/*
 * Lets a WebDriver session drive the shell. The context accepts automation, and each session that
 * starts is given the product's name and a version. When the driver asks for a view, the session
 * is handed the existing main view instead of a new one.
 */
#include "automation.hpp"

#include <string>

#include "core/app_identity.hpp"

namespace pavon7_shell {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<AppWindow*>(data)->view;  // the driver works in the one window
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    const std::string name(PRODUCT_NAME);
    webkit_application_info_set_name(info, name.c_str());
    // These are numbers, not the VERSION text, so the two must be kept equal by hand.
    webkit_application_info_set_version(info, 2, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void allow_automation(AppWindow& app) {
    webkit_web_context_set_automation_allowed(app.context, TRUE);
    g_signal_connect(app.context, "automation-started", G_CALLBACK(on_automation_started), &app);
}

}  // namespace pavon7_shell
