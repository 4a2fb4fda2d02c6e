#include "page_bridge.hpp"

#include <openssl/crypto.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/call_limits.hpp"
#include "core/invoke_key.hpp"
#include "core/ipc_request.hpp"
#include "pavon7_gui/command_layer.hpp"
#include "scheme_response.hpp"

namespace pavon7_shell {

namespace {

// Runs a function on the main loop, whichever thread asks.
void on_main_thread(std::move_only_function<void()> work) {
    auto* job = new std::move_only_function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (*static_cast<std::move_only_function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); });
}

// One page call in flight: holds the request until its answer, which goes out exactly once.
// A call dropped without an answer is still finished, with a text saying so.
class PendingCall {
  public:
    explicit PendingCall(WebKitURISchemeRequest* request)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() {
        if (request_ == nullptr) return;
        WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
        on_main_thread([request] {
            finish_text(request, 500, "the call ended without an answer");
            g_object_unref(request);
        });
    }

    // Main thread.
    void answer(const pavon7_gui::Reply& reply) {
        WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
        if (request == nullptr) return;
        if (reply.ok()) {
            const std::string& json = reply.content();
            finish_bytes(request, 200, "application/json",
                         std::vector<std::uint8_t>(json.begin(), json.end()));
        } else {
            finish_text(request, 500, reply.content());
        }
        g_object_unref(request);
    }

    void refuse(unsigned status, std::string_view text) {
        WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
        if (request == nullptr) return;
        finish_text(request, status, text);
        g_object_unref(request);
    }

  private:
    WebKitURISchemeRequest* request_;
};

struct BodyRead {
    AppWindow* app;
    std::shared_ptr<PendingCall> pending;
    std::string command;
    pavon7_gui::Headers headers;
    GInputStream* stream = nullptr;
    // Its capacity is set once, before the first read, so the body never moves as it grows.
    pavon7::Bytes data;
    std::size_t filled = 0;
    std::uint64_t limit = 0;
    std::optional<std::uint64_t> declared;
    ~BodyRead() {
        if (stream != nullptr) g_object_unref(stream);
        // A call refused halfway may have brought a key; a dispatched body has moved on.
        OPENSSL_cleanse(data.data(), data.size());
    }
};

void dispatch(std::unique_ptr<BodyRead> read) {
    auto& app = *read->app;
    read->data.resize(read->filled);
    auto body = ipc_body(header_value(read->headers, "content-type"), std::move(read->data));
    if (!body) {
        read->pending->refuse(400, body.error());
        return;
    }
    auto pending = read->pending;
    pavon7_gui::Call call{
        std::move(read->command), std::move(*body), std::move(read->headers),
        pavon7_gui::Responder([pending](pavon7_gui::Reply reply) { pending->answer(reply); })};
    read.reset();
    if (app.layer == nullptr) return;  // the pending call answers for itself
    app.layer->handle(std::move(call));
}

void read_more(std::unique_ptr<BodyRead> read);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
        std::string text = std::string("cannot read the call's data: ") +
                           (error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        read->pending->refuse(400, text);
        return;
    }
    if (n == 0) {
        dispatch(std::move(read));
        return;
    }
    read->filled += static_cast<std::size_t>(n);
    read_more(std::move(read));
}

void read_more(std::unique_ptr<BodyRead> read) {
    constexpr std::size_t STEP = 1 << 20;
    // One byte beyond what may come tells a body that is too long from one that fits exactly.
    const std::uint64_t most = read->declared.value_or(read->limit);
    if (read->filled == read->data.size()) {
        if (read->filled > most) {
            if (read->declared) {
                read->pending->refuse(400, body_longer_than_declared_text(most));
            } else {
                read->pending->refuse(413, body_too_large_text(read->command, most, std::nullopt));
            }
            return;
        }
        const std::size_t room = std::min<std::uint64_t>(STEP, most + 1 - read->filled);
        read->data.resize(read->filled + room);  // within the capacity reserved at the start
    }
    auto* raw = read.release();
    g_input_stream_read_async(raw->stream, raw->data.data() + raw->filled,
                              raw->data.size() - raw->filled, G_PRIORITY_DEFAULT, nullptr, on_read,
                              raw);
}

void collect_header(const char* name, const char* value, gpointer data) {
    static_cast<pavon7_gui::Headers*>(data)->emplace_back(name, value);
}

}  // namespace

void handle_ipc_request(AppWindow& app, WebKitURISchemeRequest* request, std::string command) {
    auto pending = std::make_shared<PendingCall>(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") {
        pending->refuse(405, NOT_A_POST);
        return;
    }
    pavon7_gui::Headers headers;
    if (SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(soup, collect_header, &headers);
    }
    if (!invoke_key_matches(app.invoke_key, header_value(headers, INVOKE_KEY_HEADER))) {
        pending->refuse(403, INVOKE_KEY_REFUSED);
        return;
    }
    // The key has done its work; the commands never see it.
    std::erase_if(headers, [](const auto& header) {
        return header_value({header}, INVOKE_KEY_HEADER).has_value();
    });
    // WebKit holds the whole body already; what is refused here is never copied or parsed.
    auto declared = declared_body_length(headers);
    if (!declared) {
        pending->refuse(400, declared.error());
        return;
    }
    const std::uint64_t limit = call_body_limit(command, headers);
    if (*declared && **declared > limit) {
        pending->refuse(413, body_too_large_text(command, limit, **declared));
        return;
    }
    auto read = std::make_unique<BodyRead>();
    read->app = &app;
    read->pending = std::move(pending);
    read->command = std::move(command);
    read->limit = limit;
    read->declared = *declared;
    read->data.reserve(static_cast<std::size_t>(read->declared.value_or(limit)) + 1);
    read->headers = std::move(headers);
    read->stream = webkit_uri_scheme_request_get_http_body(request);  // full reference, or null
    if (read->stream == nullptr) {
        dispatch(std::move(read));
        return;
    }
    read_more(std::move(read));
}

}  // namespace pavon7_shell
