// What the readers make of values the page may send, and the conversions of keys, seeds and raw
// requests. Error texts of the same readers are tested through the dispatcher.

#include "pavon7_gui/requests.hpp"

#include <gtest/gtest.h>

#include "pavon7/profile.hpp"

namespace pavon7_gui {
namespace {

using Json = nlohmann::json;

TEST(ReadConn, ObjectAndArrayForms) {
    const std::vector<std::pair<Json, Conn>> cases{
        {Json::object(), Conn{}},
        {{{"reader", nullptr}, {"waitSecs", nullptr}}, Conn{}},
        {{{"reader", "ACS"}, {"comment", {1, 2}}}, Conn{"ACS", std::nullopt}},
        {{{"reader", ""}, {"waitSecs", 0}}, Conn{"", 0}},
        {Json::array({nullptr, 2}), Conn{std::nullopt, 2}},
        {{{"waitSecs", 18446744073709551615ull}}, Conn{std::nullopt, 18446744073709551615ull}},
        {{{"waitSecs", -0}}, Conn{std::nullopt, 0}},
    };
    for (const auto& [json, expected] : cases) {
        auto conn = read_conn(json);
        // An ASSERT inside the loop ends the whole test at the first case that fails to read, and
        // the dumped JSON in the message tells which case it was.
        ASSERT_TRUE(conn) << json.dump() << ": " << conn.error();
        EXPECT_EQ(*conn, expected) << json.dump();
    }
}

// Mode may be a string or an object holding the mode name, and a null or missing value reads as an
// empty string. Values are kept exactly as sent, spaces and the "0x" and ":" of hex included,
// because conversion happens only in resolve_key_input. The array form is positional as [mode,
// value], and unknown members such as "other" are ignored.
TEST(ReadKeyInput, ObjectAndArrayForms) {
    using M = KeyInput::Mode;
    const std::vector<std::pair<Json, KeyInput>> cases{
        {{{"mode", "default"}}, {M::Default, ""}},
        {{{"mode", "default"}, {"value", nullptr}}, {M::Default, ""}},
        {{{"mode", {{"default", nullptr}}}}, {M::Default, ""}},
        {{{"mode", "ascii"}, {"value", " key "}, {"other", 1}}, {M::Ascii, " key "}},
        {{{"mode", "hex"}, {"value", "0x00:11"}}, {M::Hex, "0x00:11"}},
        {Json::array({"hex", "AABB"}), {M::Hex, "AABB"}},
        {Json::array({"default", nullptr}), {M::Default, ""}},
    };
    for (const auto& [json, expected] : cases) {
        auto key = read_key_input(json);
        ASSERT_TRUE(key) << json.dump() << ": " << key.error();
        EXPECT_EQ(*key, expected) << json.dump();
    }
}

// Pin and new_key are optional and come back empty when absent. Unknown members such as "note" are
// ignored.
TEST(ReadSecurityRequest, OptionalMembersAndArrayForm) {
    auto plain = read_security_request_value(
        {{"conn", Json::object()}, {"key", {{"mode", "default"}}}, {"note", "ignored"}});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->pin);
    EXPECT_FALSE(plain->new_key);

    // The array form is positional as [conn, key, pin, new_key], and nulls in it must give the
    // same request as the object form with those members left out.
    auto array = read_security_request_value(
        Json::array({Json::object(), {{"mode", "default"}}, nullptr, nullptr}));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(*array, *plain);

    // The new key in the array form may itself be written in the array form of a key input.
    auto full = read_security_request_value(Json::array({{{"reader", "r"}},
                                                         {{"mode", "ascii"}, {"value", "k"}},
                                                         "1234",
                                                         Json::array({"hex", "00"})}));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->conn.reader, "r");
    EXPECT_EQ(full->pin, "1234");
    EXPECT_EQ(full->new_key, KeyInput(KeyInput::Mode::Hex, "00"));
}

// Null settings are not an error: the read succeeds and holds an empty optional, so there are two
// levels to check.
TEST(ReadSettings, NullAbsentTimeAndArrayForm) {
    auto none = read_settings(nullptr);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    auto object = read_settings(
        {{"algorithm", "SHA256"}, {"digits", 8}, {"step", 60}, {"displayTimeout", 120}});
    // Both levels must hold: the read succeeded and it produced settings.
    ASSERT_TRUE(object && *object) << object.error();
    // Without a fifth member the object form leaves the last field empty, while the fifth array
    // entry of 0 is kept as a present zero.
    EXPECT_EQ(**object, (Settings{"SHA256", 8, 60, 120, std::nullopt}));

    auto array = read_settings(Json::array({"SHA1", 6, 30, 15, 0}));
    ASSERT_TRUE(array && *array) << array.error();
    EXPECT_EQ(**array, (Settings{"SHA1", 6, 30, 15, 0u}));
}

// Null seed, title and settings read as absent rather than failing, and the profile number is kept
// as sent.
TEST(ReadProgramRequest, AllOptionalPartsNull) {
    auto request = read_program_request({{"conn", Json::object()},
                                         {"key", {{"mode", "default"}}},
                                         {"profile", 12},
                                         {"seed", nullptr},
                                         {"title", nullptr},
                                         {"settings", nullptr}});
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->profile, 12);
    EXPECT_FALSE(request->seed || request->title || request->settings);
}

// Each case expects either the resulting bytes or the full error text. Default mode ignores the
// value and yields the factory customer key. Ascii keeps every character, spaces included. Hex
// accepts a "0x" prefix, ":" separators and either letter case, so "0x0a:FF" gives {0x0A, 0xFF}.
TEST(ResolveKeyInput, ModesAndTheirFailures) {
    const auto factory = pavon7::FACTORY_CUSTOMER_KEY;
    struct Case {
        KeyInput input;
        std::variant<pavon7::Bytes, std::string> expected;
    };
    const std::vector<Case> cases{
        {{KeyInput::Mode::Default, ""}, pavon7::Bytes(factory.begin(), factory.end())},
        {{KeyInput::Mode::Ascii, " ab "}, pavon7::Bytes{' ', 'a', 'b', ' '}},
        {{KeyInput::Mode::Hex, "0x0a:FF"}, pavon7::Bytes{0x0A, 0xFF}},
        {{KeyInput::Mode::Ascii, ""}, "invalid parameter: customer key must not be empty"},
        {{KeyInput::Mode::Hex, "ABC"},
         "invalid parameter: customer key: hex string must have an even number of characters"},
        {{KeyInput::Mode::Hex, "ZZ"}, "invalid parameter: customer key: not a valid hex string"},
    };
    for (const auto& c : cases) {
        auto key = resolve_key_input(c.input);
        if (const auto* bytes = std::get_if<pavon7::Bytes>(&c.expected)) {
            ASSERT_TRUE(key) << c.input.value;
            EXPECT_EQ(*key, *bytes);
        } else {
            ASSERT_FALSE(key) << c.input.value;
            // display() gives the whole message, including the "invalid parameter: " prefix.
            EXPECT_EQ(key.error().display(), std::get<std::string>(c.expected));
        }
    }
}

TEST(ResolveSeedInput, FormatsKeepOrPadTheirLength) {
    using F = SeedInput::Format;
    // "MZXW6YTB" decodes to 5 bytes; Base32 seeds are padded to 20, hex seeds keep their size.
    auto base32 = resolve_seed_input({F::Base32, "MZXW6YTB"});
    ASSERT_TRUE(base32);
    EXPECT_EQ(base32->size(), 20u);
    // Ten hex digits make 5 bytes, and unlike Base32 no padding is added.
    auto hex = resolve_seed_input({F::Hex, "666f6f6261"});
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->size(), 5u);
    // Only success is checked here. The secret comes from the URI's "secret" query parameter, and
    // a URI without it fails as the next case shows.
    auto uri = resolve_seed_input({F::Uri, "otpauth://totp/x?secret=MZXW6YTBOI"});
    ASSERT_TRUE(uri);
    auto missing = resolve_seed_input({F::Uri, "otpauth://totp/x?issuer=y"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "invalid parameter: otpauth URI has no secret");
}

// Only plain decimal digits with at most one leading "+" are accepted, up to 4294967295. One more
// overflows and is refused, and so is every space, tab, sign, unit suffix, hex prefix or non-ASCII
// byte. All refusals share one error text.
TEST(HeaderU32, AcceptsDigitsWithOptionalPlusOnly) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
        {"640", 640},
        {"+640", 640},
        {"0", 0},
        {"4294967295", 4294967295u},
        {"4294967296", {}},
        {" 640", {}},
        {"640 ", {}},
        {"-1", {}},
        {"", {}},
        {"+", {}},
        {"640px", {}},
        {"6\t40", {}},
        {"++1", {}},
        {"\xC2\xA0"
         "1",
         {}},
        {"0x10", {}},
    };
    for (const auto& [value, expected] : cases) {
        // The header is stored as "X-Width" but asked for as "x-width", so the lookup ignores
        // case, and the error quotes the name as it was asked for.
        auto read = header_u32({{"X-Width", value}}, "x-width");
        if (expected) {
            EXPECT_EQ(read, *expected) << value;
        } else {
            ASSERT_FALSE(read) << value;
            EXPECT_EQ(read.error(),
                      "x-width is not a valid number (a decimal number from 0 to 4294967295)")
                << value;
        }
    }
    // Only an absent header is missing.
    EXPECT_EQ(header_u32({}, "x-height").error(), "missing x-height");
    EXPECT_EQ(header_u32({{"x-width", "2"}}, "x-height").error(), "missing x-height");
    // The first of repeated headers counts.
    EXPECT_EQ(header_u32({{"x-height", "2"}, {"x-height", "3"}}, "x-height"), 2u);
}

// An empty binary body is still binary and comes back as empty bytes. Only a JSON body is refused.
TEST(BodyBytes, RawBodyOrRefusal) {
    Call empty{"qr_image", pavon7::Bytes{}, {}, {}};
    EXPECT_EQ(take_body_bytes(empty), pavon7::Bytes{});
    Call json{"qr_image", Json::object(), {}, {}};
    EXPECT_EQ(take_body_bytes(json).error(), "expected binary data");
}

// A 1 MiB body of 7s: the returned bytes must point at the very buffer the call held, which shows
// that no copy was made.
TEST(BodyBytes, TheBodyIsMovedOutNotCopied) {
    Call call{"qr_image", pavon7::Bytes(1 << 20, 7), {}, {}};
    // The pointer is taken before the move, since afterwards the call's body is left moved from.
    const auto* data = std::get<pavon7::Bytes>(call.body).data();
    auto taken = take_body_bytes(call);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->data(), data);
    EXPECT_EQ(taken->size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace pavon7_gui
