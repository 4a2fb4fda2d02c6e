/*
 * Implements the shell interface the command layer calls: wake() schedules one idle drain of the
 * layer's queue on the GTK main loop, emit() hands an event to the page's script through the view,
 * and the window requests act on the one main window found by label.
 */
#include "page_events.hpp"

#include <string>

#include "core/app_identity.hpp"
#include "core/bridge_script.hpp"
#include "pavon7_gui/command_layer.hpp"

namespace pavon7_shell {

void GtkShell::wake() {
    // Any thread. One idle source at a time; the flag is cleared before the drain starts, so
    // an item queued during a drain always gets a drain of its own.
    if (!drain_pending_.exchange(true)) g_idle_add(&GtkShell::drain_now, this);
}

gboolean GtkShell::drain_now(gpointer self) {
    auto& shell = *static_cast<GtkShell*>(self);
    shell.drain_pending_.store(false);
    // A null layer still clears the flag, so later wakes can schedule again.
    if (shell.app_.layer != nullptr) shell.app_.layer->drain();
    return G_SOURCE_REMOVE;
}

bool GtkShell::emit(std::string_view event, const std::string& payload_json) {
    // Without a view there is no page to receive the event, so callers get false.
    if (app_.view == nullptr) return false;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    const std::string name(event);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    // Values travel as arguments, never as source text.
    const std::string body = std::string(EMIT_FUNCTION) + "(name, payload);";
    // No callback is given, so the script's result or error is never seen here, and true only
    // means the call was started.
    webkit_web_view_call_async_javascript_function(
        app_.view, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&args),
        nullptr, nullptr, nullptr, nullptr, nullptr);
    return true;
}

GtkWidget* GtkShell::window_by_label(std::string_view label) const {
    // Only the main window's label resolves; any other gives null, so every window request below
    // returns false for it.
    return label == MAIN_WINDOW_LABEL ? app_.window : nullptr;
}

bool GtkShell::window_exists(std::string_view label) {
    return window_by_label(label) != nullptr;
}

bool GtkShell::hide_window(std::string_view label) {
    GtkWidget* window = window_by_label(label);
    if (window == nullptr) return false;
    gtk_widget_hide(window);
    return true;
}

bool GtkShell::show_window(std::string_view label) {
    GtkWidget* window = window_by_label(label);
    if (window == nullptr) return false;
    gtk_widget_show(window);
    return true;
}

bool GtkShell::focus_window(std::string_view label) {
    GtkWidget* window = window_by_label(label);
    if (window == nullptr) return false;
    // Presenting also shows and raises a hidden or minimised window.
    gtk_window_present(GTK_WINDOW(window));
    return true;
}

}  // namespace pavon7_shell
