// The desktop command layer's calls as the page (or anything that gets into the page) makes
// them: any of the 19 names or another name, with a JSON argument object or a raw body and
// headers. Every call must be answered exactly once, with valid JSON, and every event the
// layer sends must carry valid JSON too.
//
// Input: the name (a byte choosing one of the 19, or from 0xF0 up a length byte and the name),
// a byte for the body kind, then for a raw body two header values and the body; for JSON the
// rest is the argument text (text that does not parse travels as a JSON string).
//
// No screen and no readers: the display named does not exist and the PC/SC service is absent.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "fake_pcsc.hpp"
#include "fuzz_support.hpp"
#include "pavon7_gui/command_layer.hpp"

using namespace pavon7;
using Json = nlohmann::json;

namespace {

constexpr std::array<std::string_view, 19> kNames{
    "readers",    "read_token",    "program_profile", "set_pin",      "remove_pin",
    "change_key", "verify_key",    "factory_reset",   "sync_time",    "set_display_timeout",
    "set_trace",  "generate_seed", "validate_title",  "preview_code", "check_seed",
    "parse_uri",  "qr_image",      "qr_frame",        "qr_screen",
};

bool is_json(const std::string& text) {
    return Json::accept(text);
}

class FuzzShell final : public pavon7_gui::Shell {
  public:
    void wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        cv_.notify_all();
    }
    bool emit(std::string_view event, const std::string& payload_json) override {
        FUZZ_CHECK(!event.empty());
        FUZZ_CHECK(is_json(payload_json));
        return true;
    }
    bool window_exists(std::string_view) override { return true; }
    bool hide_window(std::string_view) override { return true; }
    bool show_window(std::string_view) override { return true; }
    bool focus_window(std::string_view) override { return true; }

    void wait_for_wake(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [this] { return woken_; });
        woken_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

pavon7_gui::Environment fuzz_environment() {
    pavon7_gui::Environment env;
    env.unix_now = [] { return std::uint32_t{1700000000}; };
    env.fill_random = [](std::span<std::uint8_t> out) {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>(i * 37 + 11);
    };
    env.x_display = ":no-such-display";
    env.screen_settle = std::chrono::milliseconds(0);
    return env;
}

struct Layer {
    FuzzShell shell;
    pavon7_gui::CommandLayer layer{shell, fuzz_environment()};
};

Layer& layer() {
    static Layer* instance = [] {
        fuzz::use_fake_pcsc(nullptr);
        return new Layer();
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::uint8_t choice = input.u8();
    std::string name = choice >= 0xF0 ? std::string(input.short_text())
                                      : std::string(kNames[choice % kNames.size()]);
    const bool raw = (input.u8() & 1) != 0;

    pavon7_gui::Call call;
    call.command = name;
    if (raw) {
        call.headers.emplace_back((input.u8() & 1) ? "X-Width" : "x-width", input.short_text());
        call.headers.emplace_back("x-height", input.short_text());
        const ByteView body = input.remaining();
        call.body = Bytes(body.begin(), body.end());
    } else {
        const std::string_view text = fuzz::InputReader::as_text(input.remaining());
        Json args = Json::parse(text, nullptr, false);
        if (args.is_discarded()) args = Json(utf8_lossy(text));
        call.body = std::move(args);
    }

    Layer& l = layer();
    l.layer.state().trace = false;
    int answers = 0;
    bool answer_ok = true;
    call.responder = pavon7_gui::Responder([&](pavon7_gui::Reply reply) {
        ++answers;
        answer_ok = is_json(reply.payload_json()) && (!reply.ok() || is_json(reply.content()));
    });
    l.layer.handle(std::move(call));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answers == 0 && std::chrono::steady_clock::now() < deadline) {
        l.layer.drain();
        if (answers == 0) l.shell.wait_for_wake(std::chrono::milliseconds(50));
    }
    l.layer.drain();
    FUZZ_CHECK(answers == 1);
    FUZZ_CHECK(answer_ok);
    return 0;
}
