// The invoke key, the page-call parsing and the injected bridge, without a window.

#include <gtest/gtest.h>

#include <array>

#include "core/bridge_script.hpp"
#include "core/invoke_key.hpp"
#include "core/ipc_request.hpp"
#include "core/web_policy.hpp"
#include "core/z85.hpp"

namespace pavon7_shell {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
    // z85_encode turns each 4-byte group into 5 characters: 8 bytes give 10, four 0xff bytes give
    // 5, and no bytes give "". Five bytes, not a multiple of 4, give no result at all.
    const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(bytes), "HelloWorld");
    const std::array<std::uint8_t, 4> ones{0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(z85_encode(ones), "%nSc0");
    EXPECT_EQ(z85_encode({}), "");
    const std::array<std::uint8_t, 5> odd{};
    EXPECT_FALSE(z85_encode(odd));
}

TEST(InvokeKey, IsTwentyZ85CharactersOfSixteenRandomBytes) {
    std::size_t asked = 0;
    // The filler stands in for the random source; its counting pattern i*17 lets the expected key
    // be rebuilt, and make_invoke_key must ask it for exactly 16 bytes.
    const auto key = make_invoke_key([&](std::span<std::uint8_t> out) {
        asked = out.size();
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 17);
    });
    EXPECT_EQ(asked, 16u);
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
    // The key is just the z85 text of those bytes: 16 / 4 × 5 = 20 characters.
    EXPECT_EQ(key, z85_encode(bytes));
    EXPECT_EQ(key.size(), 20u);
}

TEST(InvokeKey, MatchesOnlyTheExactKey) {
    const std::string key = "HelloWorldHelloWorld";
    // Only an identical, non-empty key matches. A missing header, one letter in another case, one
    // character short or one extra all fail, and an empty expected key matches nothing, not even
    // "".
    EXPECT_TRUE(invoke_key_matches(key, key));
    EXPECT_FALSE(invoke_key_matches(key, std::nullopt));
    EXPECT_FALSE(invoke_key_matches(key, ""));
    EXPECT_FALSE(invoke_key_matches(key, "helloWorldHelloWorld"));
    EXPECT_FALSE(invoke_key_matches(key, "HelloWorldHelloWorl"));
    EXPECT_FALSE(invoke_key_matches(key, "HelloWorldHelloWorldX"));
    EXPECT_FALSE(invoke_key_matches("", ""));
}

TEST(IpcRequest, CommandNameFromThePath) {
    EXPECT_EQ(ipc_command("/ipc/read_token"), "read_token");
    // The name follows the exact lowercase /ipc/ prefix and is percent-decoded, so %5F becomes
    // '_'. An invalid escape such as %zz is kept as written, and /ipc/ alone gives an empty name,
    // not a failure.
    EXPECT_EQ(ipc_command("/ipc/read%5Ftoken"), "read_token");
    EXPECT_EQ(ipc_command("/ipc/%zz"), "%zz");
    EXPECT_EQ(ipc_command("/ipc/"), "");
    EXPECT_FALSE(ipc_command("/index.html"));
    EXPECT_FALSE(ipc_command("/IPC/readers"));
    EXPECT_FALSE(ipc_command("/ipc"));
}

TEST(IpcRequest, HeadersCompareWithoutCase) {
    const pavon7_gui::Headers headers{{"X-Width", "640"}, {"content-type", "application/json"}};
    // Names compare without case in either direction; an absent header gives no value.
    EXPECT_EQ(header_value(headers, "x-width"), "640");
    EXPECT_EQ(header_value(headers, "Content-Type"), "application/json");
    EXPECT_FALSE(header_value(headers, "x-height"));
}

TEST(IpcRequest, JsonOrBytesByContentType) {
    const auto text = [](std::string_view s) { return pavon7::Bytes(s.begin(), s.end()); };
    for (std::string_view type :
         {"application/json", "application/json;charset=UTF-8", " Application/JSON ; x=y"}) {
        auto body = ipc_body(type, text(R"({"bytes":20})"));
        ASSERT_TRUE(body) << type;
        ASSERT_TRUE(std::holds_alternative<nlohmann::json>(*body)) << type;
        EXPECT_EQ(std::get<nlohmann::json>(*body)["bytes"], 20);
    }
    for (std::optional<std::string_view> type :
         {std::optional<std::string_view>("application/octet-stream"),
          std::optional<std::string_view>(), std::optional<std::string_view>("text/json")}) {
        // Any other type, a missing type, and even text/json keep the body as raw bytes.
        auto body = ipc_body(type, text("{\"a\":1}"));
        ASSERT_TRUE(body);
        EXPECT_EQ(std::get<pavon7::Bytes>(*body), text("{\"a\":1}"));
    }
    // The parser's message would quote what it read; a key may be in there.
    auto broken = ipc_body("application/json", text(R"({"key":"SECRET)"));
    ASSERT_FALSE(broken);
    // The error is this fixed sentence, so no part of the body reaches it.
    EXPECT_EQ(broken.error(), "the call's arguments are not valid JSON");
}

TEST(IpcRequest, RawBodiesAreMovedNotCopied) {
    pavon7::Bytes big(1 << 20, 7);
    const auto* data = big.data();
    auto body = ipc_body("application/octet-stream", std::move(big));
    ASSERT_TRUE(body);
    // The moved vector's data pointer reappears in the result, so a 1 MiB body passes into the
    // variant without a copy.
    EXPECT_EQ(std::get<pavon7::Bytes>(*body).data(), data);
}

TEST(BridgeScript, CarriesTheKeyAsAJsonString) {
    const auto script = bridge_script("ab\"c</script>");
    // The quote comes out backslashed and "</script>" stays as given, and neither @KEY@ nor @EMIT@
    // placeholder is left in the script.
    EXPECT_NE(script.find(R"(const KEY = "ab\"c</script>";)"), std::string::npos);
    EXPECT_EQ(script.find("@KEY@"), std::string::npos);
    EXPECT_EQ(script.find("@EMIT@"), std::string::npos);
    // The header name appears both as a script string literal and as INVOKE_KEY_HEADER, which ties
    // the script's text to the C++ constant.
    EXPECT_NE(script.find("'x-pavon7-invoke-key'"), std::string::npos);
    EXPECT_NE(script.find(INVOKE_KEY_HEADER), std::string::npos);
}

TEST(WebPolicy, OnlyThePagesOwnOrigin) {
    EXPECT_TRUE(is_page_uri("pavon7://localhost/index.html"));
    EXPECT_TRUE(is_page_uri("pavon7://localhost/"));
    // Only scheme pavon7 with host localhost, no port and a path starting '/' counts. The bare
    // origin without '/', a longer host, a port, an uppercase scheme and other schemes all fail.
    for (std::string_view uri :
         {"pavon7://localhost", "pavon7://localhost.evil/", "pavon7://localhost:80/",
          "pavon7://other/index.html", "PAVON7://localhost/", "file:///etc/hostname",
          "http://127.0.0.1/", "about:blank", ""}) {
        EXPECT_FALSE(is_page_uri(uri)) << uri;
    }
}

TEST(WebPolicy, CameraVideoAloneForThePage) {
    const std::string_view page = "pavon7://localhost/index.html";
    // Allowed only when video is the sole request and the page has the pavon7 origin. Adding audio
    // or display, or asking from any other origin, refuses the whole request.
    EXPECT_TRUE(allow_media_request({.video = true, .page_uri = page}));
    EXPECT_FALSE(allow_media_request({.video = true, .audio = true, .page_uri = page}));
    EXPECT_FALSE(allow_media_request({.audio = true, .page_uri = page}));
    EXPECT_FALSE(allow_media_request({.video = true, .display = true, .page_uri = page}));
    EXPECT_FALSE(allow_media_request({.display = true, .page_uri = page}));
    EXPECT_FALSE(allow_media_request({.video = true, .page_uri = "http://127.0.0.1/"}));
}

}  // namespace
}  // namespace pavon7_shell
