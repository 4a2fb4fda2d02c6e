/*
 * Builds the main window: a GTK toplevel holding one WebKit view whose handlers keep it on the
 * page, refuse new windows, downloads and every permission request but the user-media ones that
 * allow_media_request accepts, and watch its web process. create_main_window connects each handler
 * with the AppWindow as user data, so that object must outlive the window; on_window_destroy
 * clears its window and view and quits the GTK main loop. A timer every PageWatch::TICK seconds
 * asks page_watch whether to ping the page or end its process. A process that ends is reloaded
 * from START_URL only while page_restarts allows it.
 */
#include "app_window.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "core/app_identity.hpp"
#include "core/web_policy.hpp"
#include "pavon7_gui/command_layer.hpp"
#include "window_icon.hpp"

namespace pavon7_shell {

namespace {

// WebKit's getters may give null; this turns that into an empty view so the policy helpers always
// get a text.
std::string_view text_or_empty(const char* text) {
    return text != nullptr ? text : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // TRUE means the decision was made here; only a response of a supported MIME type returns
    // FALSE and is left to WebKit's default handling.
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Anything else, a dropped file included, would take the page away.
            if (is_page_uri(text_or_empty(uri))) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        // A response WebKit cannot show would become a download, so it is ignored; a showable one
        // is left alone.
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision);  // never a download
                return TRUE;
            }
            return FALSE;
        }
        // A decision type not listed above is refused.
        default:
            webkit_policy_decision_ignore(decision);
            return TRUE;
    }
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    bool allow = false;
    // Only user-media requests can be allowed; any other kind keeps allow false and is denied
    // below.
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        allow = allow_media_request({
            .video = webkit_user_media_permission_is_for_video_device(media) != FALSE,
            .audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE,
            .display = webkit_user_media_permission_is_for_display_device(media) != FALSE,
            .page_uri = text_or_empty(webkit_web_view_get_uri(view)),
        });
    }
    if (allow) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no second window
}

// STARTED marks the page as not shown until COMMITTED marks it shown again, so the watch does not
// count a load in progress; the layer may still be null here.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& app = *static_cast<AppWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED) app.page_watch.page_shown(false);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    app.page_watch.page_shown(true);
    // A (re)loaded page starts with its trace box off; the switch follows it.
    if (app.layer != nullptr) app.layer->state().trace.store(false);
}

// The ping runs in a script world of its own, so the page's globals never see it.
constexpr const char* WATCH_WORLD = "pavon7-watch";

// Heap-allocated per ping and owned by on_ping_answer, which frees it through the unique_ptr.
struct PingTicket {
    AppWindow* app;
    std::uint64_t generation;
};

// The result value and any error are dropped; only the fact that an answer came back matters,
// reported under the generation taken when the ping was sent.
void on_ping_answer(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PingTicket> ticket(static_cast<PingTicket*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    // A failure that the process sent back is an answer too; one of a process that ended
    // belongs to an older generation.
    g_clear_error(&error);
    ticket->app->page_watch.answered(ticket->generation);
}

// The timer removes itself once on_window_destroy has cleared the view; the window counts as
// visible only while mapped.
gboolean on_watch_tick(gpointer data) {
    auto& app = *static_cast<AppWindow*>(data);
    if (app.view == nullptr) return G_SOURCE_REMOVE;
    const bool visible = app.window != nullptr && gtk_widget_get_mapped(app.window);
    switch (app.page_watch.tick(PageWatch::Clock::now(), visible)) {
        case PageWatch::Step::Ping:
            // Evaluates the trivial script "0"; the ticket stores the current generation so that
            // page_watch can tell an answer from a process that has since ended.
            webkit_web_view_evaluate_javascript(app.view, "0", -1, WATCH_WORLD, nullptr, nullptr,
                                                on_ping_answer,
                                                new PingTicket{&app, app.page_watch.generation()});
            break;
        case PageWatch::Step::EndProcess:
            webkit_web_view_terminate_web_process(app.view);  // "web-process-terminated" follows
            break;
        case PageWatch::Step::Nothing:
            break;
    }
    return G_SOURCE_CONTINUE;
}

// A reason outside the three cases falls through to the plain "ended".
std::string_view ending_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended";
    }
    return "ended";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto& app = *static_cast<AppWindow*>(data);
    app.page_watch.page_shown(false);
    // take_ended is true when the watch itself ended the process, and the message then says the
    // page stopped answering instead of giving WebKit's reason.
    const bool unanswered = app.page_watch.take_ended();
    // After the window is gone nothing is reported or reloaded.
    if (app.window == nullptr) return;
    // Without its process the view stays empty for good; a new load starts a new one.
    const bool again = app.page_restarts.allow(PageRestarts::Clock::now());
    const std::string_view ending = unanswered ? "stopped answering" : ending_text(reason);
    std::fprintf(stderr, "%.*s: the page's web process %.*s; %s\n",
                 static_cast<int>(PACKAGE_NAME.size()), PACKAGE_NAME.data(),
                 static_cast<int>(ending.size()), ending.data(),
                 again ? "loading the page again"
                       : "it ended too often right after loading, so the page stays empty");
    std::fflush(stderr);
    // START_URL is copied into a std::string to get a terminated C string for WebKit.
    if (again) webkit_web_view_load_uri(view, std::string(START_URL).c_str());
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto& app = *static_cast<AppWindow*>(data);
    // Closing from the page destroys the window, which runs on_window_destroy and ends the main
    // loop.
    if (app.window != nullptr) gtk_widget_destroy(app.window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto& app = *static_cast<AppWindow*>(data);
    // Clearing both pointers makes the watch timer, the title setter and later process-end
    // handling return early.
    app.window = nullptr;
    app.view = nullptr;
    gtk_main_quit();
}

// Returns a new reference that the caller releases once the view holds the settings.
WebKitSettings* page_settings(bool automation) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // In automation runs only, console messages are written out, and mock capture devices are
    // enabled when PAVON7_TEST_MOCK_CAPTURE is exactly "1".
    if (automation) {
        // Test runs only: the page's console on stderr, and a fake camera when asked for.
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        const char* mock = g_getenv("PAVON7_TEST_MOCK_CAPTURE");
        if (mock != nullptr && std::string_view(mock) == "1") {
            webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
        }
    }
    return settings;
}

}  // namespace

void create_main_window(AppWindow& app) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    app.window = window;
    const std::string title(WINDOW_TITLE);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), WINDOW_WIDTH, WINDOW_HEIGHT);
    GdkGeometry hints{};
    hints.min_width = WINDOW_MIN_WIDTH;
    hints.min_height = WINDOW_MIN_HEIGHT;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    set_window_icon(GTK_WINDOW(window));

    WebKitSettings* settings = page_settings(app.automation);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // clang-format off
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", app.context,
        "settings", settings,
        "user-content-manager", content,
        "is-controlled-by-automation", app.automation ? TRUE : FALSE,
        nullptr));
    // clang-format on
    g_object_unref(settings);
    // The view keeps its own references to the settings and content manager, so these are released
    // right after construction.
    g_object_unref(content);
    app.view = view;

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &app);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &app);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &app);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &app);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &app);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &app);
    // TICK is converted to whole seconds for the GLib timer, which gets the AppWindow and stops
    // once the view is cleared.
    g_timeout_add_seconds(static_cast<guint>(PageWatch::TICK.count()), on_watch_tick, &app);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
}

// Does nothing until the window and view exist or after they are destroyed; otherwise replaces the
// plain title with the versioned one.
void set_main_window_title(AppWindow& app) {
    if (app.window == nullptr || app.view == nullptr) return;
    const std::string title(VERSIONED_WINDOW_TITLE);
    gtk_window_set_title(GTK_WINDOW(app.window), title.c_str());
}

}  // namespace pavon7_shell
