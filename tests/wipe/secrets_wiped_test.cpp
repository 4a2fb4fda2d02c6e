// Secrets are wiped before their memory goes back: every block freed while a probe is armed is
// searched for the secret (freed_memory_probe.hpp).

#include <gtest/gtest.h>
#include <qrencode.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../gui/harness.hpp"
#include "freed_memory_probe.hpp"
#include "pavon7/bytes.hpp"
#include "seed_resolution.hpp"

namespace pavon7 {
namespace {

using pavon7_gui::Call;
using pavon7_gui::Reply;
using pavon7_gui::Responder;
using pavon7_gui::testing::Harness;
using pavon7_gui::testing::Json;
using testing::FreedMemoryProbe;

// Looks like a Base32 seed, appears nowhere else.
const std::string SECRET_TEXT = "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U";
const std::string KEY_TEXT = "probe customer key 7Q1";

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(FreedMemoryProbe, SeesAnUnwipedCopyAndNotAWipedOne) {
    {
        FreedMemoryProbe probe(SECRET_TEXT);
        { const std::string copy = SECRET_TEXT; }
        EXPECT_EQ(probe.hits(), 1u);
    }
    FreedMemoryProbe probe(SECRET_TEXT);
    {
        std::string copy = SECRET_TEXT;
        wipe(copy);
    }
    EXPECT_EQ(probe.hits(), 0u);
}

TEST(Utf8Lossy, ReplacementsLeaveNoCopyBehind) {
    // Every invalid byte becomes three: the result outgrows the input.
    Bytes input = bytes_of(SECRET_TEXT);
    input.insert(input.end(), 40, 0xFF);
    FreedMemoryProbe probe(SECRET_TEXT);
    std::string text = utf8_lossy(input);
    EXPECT_EQ(text.size(), SECRET_TEXT.size() + 40 * 3);
    EXPECT_TRUE(text.starts_with(SECRET_TEXT));
    wipe(text);
    wipe(input);
    EXPECT_EQ(probe.hits(), 0u);
}

// Plays the shell for one call: waits for the answer and wipes it once read, as a page would
// consume it. Returns the answer's text and whether it was a success.
std::pair<bool, std::string> answer_of(Harness& h, Call call) {
    std::optional<std::pair<bool, std::string>> answer;
    call.responder = Responder([&answer](Reply reply) {
        // The reply is ours now; its text may carry the secret the page asked for.
        auto& text = const_cast<std::string&>(reply.content());
        answer.emplace(reply.ok(), text.find(SECRET_TEXT) == std::string::npos ? text : "");
        wipe(text);
    });
    h.layer.handle(std::move(call));
    const auto deadline = std::chrono::steady_clock::now() + pavon7_gui::testing::HANG_LIMIT;
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        h.layer.drain();
        if (!answer) h.shell.wait_for_wake(deadline);
    }
    h.layer.drain();
    return answer.value_or(std::pair{false, std::string("<no answer>")});
}

TEST(CommandLayer, ArgumentsAreWipedOnceTheCallIsAnswered) {
    struct Case {
        const char* name;
        std::string command;
        Json args;
        std::string secret;
        std::string answer;
    };
    const Json key = {{"mode", "ascii"}, {"value", KEY_TEXT}};
    const Json seed = {{"format", "base32"}, {"value", SECRET_TEXT}};
    const Json conn = {{"reader", nullptr}, {"waitSecs", 0}};
    std::vector<Case> cases;
    cases.push_back({"inline command", "check_seed", {{"seed", seed}}, SECRET_TEXT, "20"});
    // A task that stops at its checks, before any reader.
    cases.push_back({"task, seed",
                     "program_profile",
                     {{"req",
                       {{"conn", conn},
                        {"key", key},
                        {"profile", 1},
                        {"seed", seed},
                        {"title", "Bad title"},
                        {"settings", nullptr}}}},
                     SECRET_TEXT,
                     "invalid parameter: title may only contain English letters and digits"});
    cases.push_back({"task, key and PIN (as an array record)",
                     "set_pin",
                     {{"req", Json::array({conn, key, SECRET_TEXT, nullptr})}},
                     KEY_TEXT,
                     "invalid parameter: PIN must be 1 to 8 digits"});
    // The PIN passes its check and is made ready for the job; then the wait is refused.
    cases.push_back(
        {"task, PIN held for its job",
         "set_pin",
         {{"req",
           {{"conn", {{"reader", nullptr}, {"waitSecs", 61}}}, {"key", key}, {"pin", "73920451"}}}},
         "73920451",
         "invalid parameter: waitSecs must be at most 60 seconds"});
    cases.push_back({"unknown command",
                     "no_such_command",
                     {{"seed", seed}},
                     SECRET_TEXT,
                     "Command no_such_command not found"});
    Harness h;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Call call{c.command, std::move(c.args), {}, {}};
        FreedMemoryProbe probe(c.secret);
        const auto [ok, text] = answer_of(h, std::move(call));
        EXPECT_EQ(text, c.answer);
        EXPECT_EQ(probe.hits(), 0u);
    }
}

// A grey camera frame holding one QR code of `text`.
Bytes render_frame(const std::string& text, std::uint32_t& side) {
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    constexpr int kScale = 4;
    const int quiet = 4 * kScale;
    const int width = code->width * kScale + 2 * quiet;
    side = static_cast<std::uint32_t>(width);
    Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(width), 255);
    for (int y = 0; y < code->width * kScale; ++y) {
        for (int x = 0; x < code->width * kScale; ++x) {
            if ((code->data[(y / kScale) * code->width + x / kScale] & 1) == 0) continue;
            pixels[static_cast<std::size_t>((quiet + y) * width + quiet + x)] = 0;
        }
    }
    return pixels;
}

TEST(QrCommands, ImportedSecretsAreWiped) {
    // The code holds the secret in lower case; the QR reader's own buffers hold only that
    // form, so the upper-case Base32 and the seed bytes can come only from the import.
    std::string lower = SECRET_TEXT;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::uint32_t side = 0;
    const Bytes frame = render_frame("otpauth://totp/Probe?secret=" + lower, side);
    const pavon7_gui::Headers headers = {{"x-width", std::to_string(side)},
                                         {"x-height", std::to_string(side)}};
    Harness h;
    for (const bool as_bytes : {false, true}) {
        SCOPED_TRACE(as_bytes ? "seed bytes" : "Base32 text");
        // "abcdefghijklmnopqrst", what the secret decodes to.
        std::optional<FreedMemoryProbe> probe;
        if (as_bytes) {
            probe.emplace(std::string_view("abcdefghijklmnopqrst"));
        } else {
            probe.emplace(SECRET_TEXT);
        }
        const auto [ok, text] = answer_of(h, Call{"qr_frame", frame, headers, {}});
        EXPECT_TRUE(ok);
        EXPECT_EQ(text, "") << "the answer should carry the secret";
        EXPECT_EQ(probe->hits(), 0u);
    }
}

TEST(ConsoleQr, AccountsLeftBehindAreWiped) {
    const std::string two_codes = std::string(PAVON7_TEST_DATA_DIR) + "/qr/two-codes.png";
    // What the secrets of the two codes decode to.
    const std::string first = "Hello!\xDE\xAD\xBE\xEF";
    const std::string second = "TestSecret";
    struct Case {
        const char* name;
        std::optional<std::uint64_t> pick;
        std::string secret;
        bool chosen;
    };
    const std::vector<Case> cases = {
        {"the other account", 2, first, true},
        {"the chosen account, once the seed goes", 1, first, true},
        {"pick out of range", 3, first, false},
        {"no pick among two", std::nullopt, second, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cli::SeedArgs args;
        args.qr = two_codes;
        args.qr_pick = c.pick;
        FreedMemoryProbe probe(c.secret);
        {
            auto resolved = cli::resolve_seed(args, {});
            EXPECT_EQ(resolved.has_value(), c.chosen);
        }
        EXPECT_EQ(probe.hits(), 0u);
    }
}

}  // namespace
}  // namespace pavon7
