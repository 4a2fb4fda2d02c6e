// A page call as the desktop shell receives it: the request path, its headers and its body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/invoke_key.hpp"
#include "core/ipc_request.hpp"
#include "fuzz_support.hpp"

using namespace pavon7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader in(data, size);
    const std::string_view path = in.short_text();
    const std::string_view content_type = in.short_text();
    const std::string_view key = in.short_text();
    const ByteView body = in.remaining();

    if (auto command = pavon7_shell::ipc_command(path)) {
        FUZZ_CHECK(path.starts_with(pavon7_shell::IPC_PATH_PREFIX));
        FUZZ_CHECK(command->size() <= path.size() - pavon7_shell::IPC_PATH_PREFIX.size());
    }
    const pavon7_gui::Headers headers{{"Content-Type", std::string(content_type)},
                                      {"X-Pavon7-Invoke-Key", std::string(key)}};
    FUZZ_CHECK(pavon7_shell::header_value(headers, "content-type") == content_type);
    FUZZ_CHECK(pavon7_shell::invoke_key_matches("HelloWorldHelloWorld", key) ==
               (key == "HelloWorldHelloWorld"));

    auto parsed = pavon7_shell::ipc_body(content_type, Bytes(body.begin(), body.end()));
    if (!parsed) {
        FUZZ_CHECK(parsed.error() == "the call's arguments are not valid JSON");
    } else if (const auto* raw = std::get_if<Bytes>(&*parsed)) {
        FUZZ_CHECK(raw->size() == body.size());
    } else {
        (void)std::get<nlohmann::json>(*parsed).dump();
    }
    return 0;
}
