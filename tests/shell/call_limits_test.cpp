// What each page call may carry, and how the shell says no, without a window.

#include "core/call_limits.hpp"

#include <gtest/gtest.h>

#include "core/bridge_script.hpp"
#include "pavon7_gui/command_layer.hpp"

namespace pavon7_shell {
namespace {

TEST(CallLimits, EachCommandHasACapThatFitsIt) {
    // There are three tiers: 4096 for small calls, 65536 for the next group, and 48 MiB for
    // qr_image. Unknown names, including a wrongly cased one and the empty name, fall to 4096.
    const std::vector<std::pair<std::string_view, std::uint64_t>> cases{
        {"readers", 4096},
        {"read_token", 4096},
        {"factory_reset", 4096},
        {"set_trace", 4096},
        {"generate_seed", 4096},
        {"qr_screen", 4096},
        {"program_profile", 65536},
        {"set_pin", 65536},
        {"remove_pin", 65536},
        {"change_key", 65536},
        {"verify_key", 65536},
        {"sync_time", 65536},
        {"set_display_timeout", 65536},
        {"validate_title", 65536},
        {"preview_code", 65536},
        {"check_seed", 65536},
        {"parse_uri", 65536},
        {"qr_image", 48u << 20},
        {"nope", 4096},
        {"Readers", 4096},
        {"", 4096},
    };
    for (const auto& [command, limit] : cases) {
        // These caps are given empty headers, since none of them depend on headers.
        EXPECT_EQ(call_body_limit(command, {}), limit) << command;
    }
}

TEST(CallLimits, TheBridgeHoldsTheSameCaps) {
    const auto limits = bridge_body_limits();
    // Each entry is [name, [limit, refusal text]]. Every name must be a real command, and each
    // limit and text must equal the shell's own, so the bridge's caps and the shell's cannot drift
    // apart.
    ASSERT_EQ(limits.size(), 19u);
    for (const auto& entry : limits) {
        const auto name = entry[0].get<std::string>();
        EXPECT_TRUE(pavon7_gui::find_command(name)) << name;
        const auto limit = entry[1][0].get<std::uint64_t>();
        EXPECT_EQ(limit, call_body_limit(name, {})) << name;
        EXPECT_EQ(entry[1][1], body_too_large_text(name, limit, std::nullopt)) << name;
    }
    const auto script = bridge_script("HelloWorldHelloWorld");
    // The script embeds the limits as that exact JSON dump and sends each body's length in
    // x-pavon7-body-length.
    EXPECT_NE(script.find(limits.dump()), std::string::npos);
    EXPECT_NE(script.find("headers.set('x-pavon7-body-length', "), std::string::npos);
}

TEST(CallLimits, AFrameIsExactlyItsPixels) {
    const auto frame = [](std::string width, std::string height) {
        return call_body_limit("qr_frame", {{"X-Width", width}, {"x-height", height}});
    };
    // For qr_frame the cap is width × height from the headers, e.g. 800 × 450 = 360000. A leading
    // + is accepted, and a width of 0 gives a cap of 0.
    EXPECT_EQ(frame("800", "450"), 360000u);
    EXPECT_EQ(frame("+640", "480"), 307200u);
    EXPECT_EQ(frame("0", "480"), 0u);
    // Beyond what any frame may be, and sizes the command refuses itself (its text must get
    // through, so the body is held to the ceiling only).
    EXPECT_EQ(frame("4294967295", "4294967295"), QR_FRAME_MAX_BODY);
    EXPECT_EQ(frame("4096", "4097"), QR_FRAME_MAX_BODY);
    EXPECT_EQ(frame("640px", "480"), QR_FRAME_MAX_BODY);
    // A missing height also falls back to QR_FRAME_MAX_BODY.
    EXPECT_EQ(call_body_limit("qr_frame", {{"x-width", "640"}}), QR_FRAME_MAX_BODY);
}

TEST(CallLimits, DeclaredLengthIsPlainDecimal) {
    using Declared = std::optional<std::uint64_t>;
    // No header gives an empty optional, not an error. Both 0 and the full uint64 maximum parse.
    EXPECT_EQ(declared_body_length({}).value(), Declared());
    EXPECT_EQ(declared_body_length({{"X-Pavon7-Body-Length", "0"}}).value(), Declared(0));
    EXPECT_EQ(declared_body_length({{"x-pavon7-body-length", "18446744073709551615"}}).value(),
              Declared(18446744073709551615u));
    for (std::string_view bad :
         {"", "+1", "-1", " 1", "1 ", "0x10", "1e3", "18446744073709551616"}) {
        const auto read = declared_body_length({{"x-pavon7-body-length", std::string(bad)}});
        ASSERT_FALSE(read) << bad;
        EXPECT_EQ(read.error(), "the call's x-pavon7-body-length header is not a decimal number");
    }
}

TEST(CallLimits, RefusalsSayTheLimit) {
    // 48u << 20 is 50331648, which the text also shows in MiB. When the call's length is unknown,
    // the "this call has" part is left off.
    EXPECT_EQ(body_too_large_text("qr_image", 48u << 20, 60000000),
              "the call's data is too large: qr_image takes at most 50331648 bytes (48 MiB); "
              "this call has 60000000 bytes");
    EXPECT_EQ(body_too_large_text("check_seed", 65536, std::nullopt),
              "the call's data is too large: check_seed takes at most 65536 bytes (64 KiB)");
    // qr_frame's text states the pixel rule in place of a size unit.
    EXPECT_EQ(body_too_large_text("qr_frame", 360000, 360001),
              "the call's data is too large: qr_frame takes at most 360000 bytes, one byte per "
              "pixel of x-width × x-height; this call has 360001 bytes");
    EXPECT_EQ(body_longer_than_declared_text(10),
              "the call's data is longer than the 10 bytes it declared");
}

}  // namespace
}  // namespace pavon7_shell
