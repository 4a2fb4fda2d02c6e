/*
 * Builds scheme responses from a byte buffer: the bytes back a memory stream, which is wrapped in
 * a response with the status, content type, fixed no-sniff and no-store headers plus any extras,
 * and then the request is finished. Text answers take the same path as UTF-8 plain text.
 */
#include "scheme_response.hpp"

#include <string>

namespace pavon7_shell {

void finish_bytes(WebKitURISchemeRequest* request, unsigned status, std::string_view content_type,
                  std::vector<std::uint8_t>&& bytes, const ExtraHeaders& extra) {
    // The vector moves to the heap and is freed by the GBytes free function, so its data lives as
    // long as the stream reads it.
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
    const auto length = static_cast<gint64>(g_bytes_get_size(data));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    // The stream keeps its own reference, so ours is no longer needed.
    g_bytes_unref(data);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    for (const auto& [name, value] : extra) {
        soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_text(WebKitURISchemeRequest* request, unsigned status, std::string_view text) {
    finish_bytes(request, status, "text/plain;charset=utf-8",
                 std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace pavon7_shell
