/*
 * Answers QR scan calls for an image file, a camera frame and the screen. Each one finds QR texts
 * with the pavon7 search functions inside run_blocking under the call's task id, imports them as
 * accounts and writes the scan result as JSON. File and screen scans come back as SearchWork,
 * which first takes a place in context.search_places. A frame only tries for a place and is
 * answered null when none is free or no code is seen. Decoded texts are wiped as soon as they are
 * imported.
 */
#include "qr_commands.hpp"

#include <fmt/format.h>

#include <thread>

#include "pavon7/qr_import.hpp"
#include "pavon7/qr_search.hpp"
#include "pavon7_gui/accounts.hpp"
#include "pavon7_gui/requests.hpp"
#include "pavon7_gui/results.hpp"
#include "pavon7_gui/screen_capture.hpp"

namespace pavon7_gui {

namespace {

constexpr std::string_view MAIN_WINDOW = "main";
constexpr std::string_view NOTHING_ON_SCREEN =
    "no QR code found on the screen. Make sure the enrolment QR code is visible, or use the "
    "camera or an image file";

// Consumes the decoded texts: they carry seeds, so they are wiped once imported.
pavon7::Result<ScanResult> import_texts(std::vector<std::string>& texts) {
    // The wipe comes before the check, so the texts are cleared whether or not the import worked.
    auto import = pavon7::import_qr_payloads(texts);
    pavon7::wipe(texts);
    if (!import) return std::unexpected(std::move(import.error()));
    return to_scan_result(std::move(*import));
}

pavon7::Result<ScanResult> qr_image_job(pavon7::Bytes file) {
    auto texts = pavon7::search_qr_file_bytes(file);
    if (!texts) return std::unexpected(std::move(texts.error()));
    return import_texts(*texts);
}

pavon7::Result<std::optional<ScanResult>> qr_frame_job(pavon7::Bytes pixels, std::uint32_t width,
                                                       std::uint32_t height) {
    auto texts = pavon7::search_qr_grid(width, height, pixels);
    if (!texts) return std::unexpected(std::move(texts.error()));
    // An empty search is not an error: nullopt lets qr_frame answer null, as it does for a frame
    // without a code.
    if (texts->empty()) return std::nullopt;
    auto result = import_texts(*texts);
    if (!result) return std::unexpected(std::move(result.error()));
    return std::optional(std::move(*result));
}

// Captures and searches every monitor, one at a time. A failed or refused monitor costs only
// itself; its failure is reported only when no monitor gave a text.
pavon7::Result<std::vector<std::string>> qr_screen_job(const Environment& env) {
    // The wait comes before any grab; qr_screen posts the hide of the main window just before this
    // job runs.
    std::this_thread::sleep_for(env.screen_settle);
    auto capture = ScreenCapture::open(env.x_display);
    if (!capture) {
        return std::unexpected(
            pavon7::invalid_parameter("screen capture unavailable: " + capture.error().text));
    }
    std::vector<std::string> texts;
    std::optional<std::string> last_error;
    std::optional<pavon7::TokenError> refused;
    for (const auto& monitor : (*capture)->monitors()) {
        auto image = (*capture)->grab(monitor);
        if (!image) {
            last_error = std::move(image.error().text);
            continue;
        }
        auto found = pavon7::search_qr_picture((*image)->view());
        // The picture is released before the next monitor is grabbed, so only one grab is held at
        // a time.
        image->reset();
        if (!found) {
            refused = std::move(found.error());
            continue;
        }
        for (auto& text : *found) texts.push_back(std::move(text));
    }
    // Texts from any monitor win over every failure; otherwise a capture failure is reported
    // before a refused search. With two monitors, a failed first grab and one text on the second
    // monitor give that text.
    if (texts.empty() && last_error) {
        return std::unexpected(pavon7::invalid_parameter("screen capture failed: " + *last_error));
    }
    if (texts.empty() && refused) return std::unexpected(std::move(*refused));
    // The list can be empty with no error; qr_screen turns that case into NOTHING_ON_SCREEN.
    return texts;
}

}  // namespace

TaskOutcome qr_image(LayerContext& context, Call& call, TaskId id) {
    auto bytes = take_body_bytes(call);
    if (!bytes) return Reply::failure(std::move(bytes.error()));
    // The search's deadline starts with its process, so the wait for a place costs it nothing.
    return SearchWork{[&places = context.search_places, id, file = std::move(*bytes)]() mutable {
        const auto place = places.take();
        // Two layers of failure: first run_blocking's own error text, then the job's pavon7 error
        // shown through display().
        auto outcome = run_blocking(id, [&] { return qr_image_job(std::move(file)); });
        if (!outcome) return Reply::failure(std::move(outcome.error()));
        if (!*outcome) return Reply::failure(outcome->error().display());
        return Reply::success(write_scan_result(**outcome));
    }};
}

Reply qr_frame(LayerContext& context, Call& call, TaskId id) {
    auto width = header_u32(call.headers, "x-width");
    if (!width) return Reply::failure(std::move(width.error()));
    auto height = header_u32(call.headers, "x-height");
    if (!height) return Reply::failure(std::move(height.error()));
    auto pixels = take_body_bytes(call);
    if (!pixels) return Reply::failure(std::move(pixels.error()));
    // The camera sends the next frame soon: one that would wait is better not searched.
    const auto place = context.search_places.try_take();
    // This is the same answer as a frame without a code.
    if (!place) return Reply::success("null");
    auto outcome =
        run_blocking(id, [&] { return qr_frame_job(std::move(*pixels), *width, *height); });
    if (!outcome) return Reply::failure(std::move(outcome.error()));
    if (!*outcome) return Reply::failure(outcome->error().display());
    // This is the third layer: no code was found in the frame.
    if (!**outcome) return Reply::success("null");
    return Reply::success(write_scan_result(***outcome));
}

TaskOutcome qr_screen(LayerContext& context, TaskId id) {
    return SearchWork{[&context, id] {
        // The window hides only once the capture can follow.
        const auto place = context.search_places.take();
        // Window requests travel the same ordered road as answers, so the window is back before
        // the page hears the answer.
        context.queue.post([&shell = context.shell] {
            // The results of hide and show are ignored, and a missing window is skipped.
            if (shell.window_exists(MAIN_WINDOW)) (void)shell.hide_window(MAIN_WINDOW);
        });
        auto outcome = run_blocking(id, [&] { return qr_screen_job(context.env); });
        // This is posted before the outcome is checked, so the window comes back on failure too.
        context.queue.post([&shell = context.shell] {
            if (shell.window_exists(MAIN_WINDOW)) {
                (void)shell.show_window(MAIN_WINDOW);
                (void)shell.focus_window(MAIN_WINDOW);
            }
        });
        if (!outcome) return Reply::failure(std::move(outcome.error()));
        if (!*outcome) return Reply::failure(outcome->error().display());
        if ((*outcome)->empty()) return Reply::failure(std::string(NOTHING_ON_SCREEN));
        // The import runs here, after the show request is posted, and not inside run_blocking.
        auto result = import_texts(**outcome);
        if (!result) return Reply::failure(result.error().display());
        return Reply::success(write_scan_result(*result));
    }};
}

}  // namespace pavon7_gui
