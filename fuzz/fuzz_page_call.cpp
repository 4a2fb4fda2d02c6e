// A page call as the desktop shell receives it: the request path, its headers and its body.
//
// Input: the path, the content type, the invoke key, "x-width", "x-height" and the declared
// body length (each a length byte and the text), then the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/call_limits.hpp"
#include "core/invoke_key.hpp"
#include "core/ipc_request.hpp"
#include "fuzz_support.hpp"
#include "pavon7_gui/requests.hpp"

using namespace pavon7;

// Each short_text reads a length byte and then up to that many bytes; once the input is used up,
// every later field is empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader in(data, size);
    const std::string_view path = in.short_text();
    const std::string_view content_type = in.short_text();
    const std::string_view key = in.short_text();
    const std::string width(in.short_text());
    const std::string height(in.short_text());
    const std::string length(in.short_text());
    const ByteView body = in.remaining();

    // Any command that is accepted must come from a path that starts with the prefix, and it may
    // be no longer than what follows the prefix.
    if (auto command = pavon7_shell::ipc_command(path)) {
        FUZZ_CHECK(path.starts_with(pavon7_shell::IPC_PATH_PREFIX));
        FUZZ_CHECK(command->size() <= path.size() - pavon7_shell::IPC_PATH_PREFIX.size());
    }
    const pavon7_gui::Headers headers{{"Content-Type", std::string(content_type)},
                                      {"X-Pavon7-Invoke-Key", std::string(key)}};
    // The header was stored as "Content-Type", so this lookup must ignore case.
    FUZZ_CHECK(pavon7_shell::header_value(headers, "content-type") == content_type);
    // A key must match exactly; an empty key, a prefix or a longer key is refused.
    FUZZ_CHECK(pavon7_shell::invoke_key_matches("HelloWorldHelloWorld", key) ==
               (key == "HelloWorldHelloWorld"));

    // The cap: never beyond the largest, and for a camera frame exactly its pixels.
    const pavon7_gui::Headers sizes{
        {"X-Width", width}, {"x-height", height}, {"X-Pavon7-Body-Length", length}};
    // A path that is not an IPC path is used whole as the command, so the limit also sees
    // arbitrary names.
    const std::string command = pavon7_shell::ipc_command(path).value_or(std::string(path));
    const std::uint64_t limit = pavon7_shell::call_body_limit(command, sizes);
    FUZZ_CHECK(limit <= pavon7_shell::QR_IMAGE_MAX_BODY);
    if (command == "qr_frame") {
        const auto w = pavon7_gui::header_u32(sizes, "x-width");
        const auto h = pavon7_gui::header_u32(sizes, "x-height");
        // Two u32 values multiplied in 64 bits cannot overflow; 640 by 480 gives 307200. A missing
        // or unreadable size gives UINT64_MAX, which leaves the frame cap as the limit.
        const std::uint64_t pixels = w && h ? std::uint64_t{*w} * *h : UINT64_MAX;
        FUZZ_CHECK(limit == std::min(pixels, pavon7_shell::QR_FRAME_MAX_BODY));
    }
    const auto declared = pavon7_shell::declared_body_length(sizes);
    const bool digits = !length.empty() && std::all_of(length.begin(), length.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
    // Since the length header is always present, a success must hold a value and come from a
    // non-empty run of ASCII digits. A failure is allowed only for text that is not all digits or
    // has 20 digits or more, because every 19-digit number fits in 64 bits and some 20-digit ones
    // do not.
    if (declared) {
        FUZZ_CHECK(declared->has_value() && digits);
    } else {
        FUZZ_CHECK(!digits || length.size() > 19);
    }
    // The declared length stands in for the body size whenever one was read.
    const auto refusal = pavon7_shell::body_too_large_text(
        command, limit, declared ? declared->value_or(body.size()) : body.size());
    FUZZ_CHECK(refusal.starts_with("the call's data is too large: "));

    auto parsed = pavon7_shell::ipc_body(content_type, Bytes(body.begin(), body.end()));
    // A failure must carry exactly this message; raw bytes must keep the whole body; a JSON value
    // is dumped to run its serialisation.
    if (!parsed) {
        FUZZ_CHECK(parsed.error() == "the call's arguments are not valid JSON");
    } else if (const auto* raw = std::get_if<Bytes>(&*parsed)) {
        FUZZ_CHECK(raw->size() == body.size());
    } else {
        (void)std::get<nlohmann::json>(*parsed).dump();
    }
    return 0;
}
