#pragma once

// What the desktop shell hands the command layer and what it gets back. This is the whole
// boundary between the toolkit code (window, webview, main loop) and the commands.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pavon7/bytes.hpp"

namespace pavon7_gui {

// The one answer of a call: the result as compact JSON text, or an error text.
class Reply {
  public:
    static Reply success(std::string json) { return Reply(true, std::move(json)); }
    static Reply failure(std::string text) { return Reply(false, std::move(text)); }

    bool ok() const { return ok_; }
    // The JSON text of a success; the plain error text of a failure.
    const std::string& content() const { return content_; }
    // What travels to the page: the result, or the error text as a JSON string.
    std::string payload_json() const;

  private:
    Reply(bool ok, std::string content) : ok_(ok), content_(std::move(content)) {}
    bool ok_;
    std::string content_;
};

// Sends the answer of one call back to the page. It takes exactly one answer; dropping it
// unanswered sends nothing (the shell then owns the call's fate, as for an unknown name).
class Responder {
  public:
    using Sink = std::function<void(Reply)>;
    Responder() = default;
    explicit Responder(Sink sink) : sink_(std::move(sink)) {}
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void reply(Reply answer) &&;
    explicit operator bool() const { return static_cast<bool>(sink_); }

  private:
    Sink sink_;
};

// Request headers as the webview delivers them; names compare without regard to ASCII case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// One command call of the page: a JSON argument object, or a raw body with its headers.
struct Call {
    std::string command;
    std::variant<nlohmann::json, pavon7::Bytes> body;
    Headers headers;
    Responder responder;
};

// What the shell provides. `wake` may be called from any thread; everything else is called
// only from CommandLayer::drain, that is on the thread that runs the shell's main loop.
class Shell {
  public:
    virtual ~Shell() = default;

    // There are queued answers, events or window requests: the shell arranges for
    // CommandLayer::drain to run soon on its main loop (an idle source or a wake-up pipe
    // watched by the loop; never drain from here, this may run on a worker thread).
    virtual void wake() = 0;

    // Delivers an application event to the page; false when it could not be delivered.
    virtual bool emit(std::string_view event, const std::string& payload_json) = 0;

    // Window operations by label; false when the window is missing or refused the request.
    virtual bool window_exists(std::string_view label) = 0;
    virtual bool hide_window(std::string_view label) = 0;
    virtual bool show_window(std::string_view label) = 0;
    virtual bool focus_window(std::string_view label) = 0;
};

// Clock, random source and display that the commands use; tests replace them.
struct Environment {
    // The current UNIX time in seconds (UTC), clamped to 32 bits.
    std::function<std::uint32_t()> unix_now;
    // Fills the span from the operating system's random source.
    std::function<void(std::span<std::uint8_t>)> fill_random;
    // The X display to capture; none means $DISPLAY.
    std::optional<std::string> x_display;
    // The pause between hiding the window and capturing the screen.
    std::chrono::milliseconds screen_settle{350};
    // Picture searches that may run at once: the number of cores, at most 4.
    std::size_t search_places = 1;

    // The real clock, the OS random source and $DISPLAY.
    static Environment system();
};

}  // namespace pavon7_gui
