// Image-file and camera-frame scans, with the QR fixtures and with codes rendered here.

#include <gtest/gtest.h>
#include <qrencode.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

#include "harness.hpp"
#include "pavon7/grey_image.hpp"
#include "pavon7/image.hpp"
#include "pavon7/image_decode.hpp"

namespace pavon7_gui::testing {
namespace {

// Reads a file from the qr test-data directory whole, as bytes. A missing file fails the
// expectation and gives empty bytes.
pavon7::Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(PAVON7_TEST_DATA_DIR) + "/qr/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return pavon7::Bytes(std::istreambuf_iterator<char>(in), {});
}

// An 8-bit grey image: one byte per pixel, row after row, width times height bytes.
struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    pavon7::Bytes pixels;
};

// Grey frames as the page's camera dialog sends them: the codes side by side on white.
Frame render(const std::vector<std::string>& texts, int scale = 4) {
    // Each text gets its own encoded matrix, freed by QRcode_free when codes goes out of scope.
    // Encoding picks the smallest version that fits, at level M in 8-bit mode, case-sensitive. The
    // frame's width is the sum of each code's side, and its height is the tallest side. For
    // example, a 25-module code at scale 4 takes 25*4 + 2*16 = 132 pixels each way.
    std::vector<std::unique_ptr<QRcode, decltype(&QRcode_free)>> codes;
    int width = 0, height = 0;
    // A quiet zone four modules wide, in pixels.
    const int quiet = 4 * scale;
    for (const auto& text : texts) {
        codes.emplace_back(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                           &QRcode_free);
        const int side = codes.back()->width * scale + 2 * quiet;
        width += side;
        height = std::max(height, side);
    }
    // The frame starts all white (255). Only dark modules are painted.
    Frame frame{
        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
        pavon7::Bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255)};
    int left = 0;
    for (const auto& code : codes) {
        for (int y = 0; y < code->width * scale; ++y) {
            for (int x = 0; x < code->width * scale; ++x) {
                // libqrencode marks a dark module in bit 0 of its data byte. Dividing the pixel by
                // scale picks the module under it.
                if ((code->data[(y / scale) * code->width + x / scale] & 1) == 0) continue;
                // Row-major offset: row quiet+y, column left+quiet+x.
                const auto at = static_cast<std::size_t>((quiet + y) * width + left + quiet + x);
                frame.pixels[at] = 0;
            }
        }
        // The next code starts after this one's full side, quiet zones included. Codes sit side by
        // side along the top, and a shorter code leaves white below it.
        left += code->width * scale + 2 * quiet;
    }
    return frame;
}

// The frame's size as the decimal x-width and x-height headers that qr_frame reads.
Headers sizes(const Frame& frame) {
    return {{"x-width", std::to_string(frame.width)}, {"x-height", std::to_string(frame.height)}};
}

// The entry labels of a successful scan. A failed reply or "null" (no code found) gives an empty
// list.
std::vector<std::string> labels(const Reply& reply) {
    std::vector<std::string> out;
    if (!reply.ok() || reply.content() == "null") return out;
    const Json result = Json::parse(reply.content());
    for (const auto& entry : result["entries"]) out.push_back(entry["label"]);
    return out;
}

const std::string EXAMPLE = "Example (alice@example.com)";
const std::string SECOND = "Second (bob@example.com)";
const std::string EXAMPLE_URI =
    "otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example";

// Base64 with padding: every three bytes become four characters. A final group of one byte ends
// with "==", and of two bytes with "=". For example, 4 bytes become 8 characters.
std::string base64(const pavon7::Bytes& bytes) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= bytes[i + 2];
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? ALPHABET[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? ALPHABET[n & 63] : '=';
    }
    return out;
}

// An export link whose accounts are all counter-based.
std::string hotp_export_link() {
    // Each field is a tag byte, a one-byte length, then the text's bytes. The texts used here are
    // short enough for that single length byte.
    const auto field = [](std::uint8_t tag, const std::string& text) {
        pavon7::Bytes out{tag, static_cast<std::uint8_t>(text.size())};
        for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
        return out;
    };
    pavon7::Bytes account = field(0x0A, "12345678901234567890");  // secret
    for (const auto& part : {field(0x12, "bob"), field(0x1A, "Bank")}) {
        account.insert(account.end(), part.begin(), part.end());
    }
    account.insert(account.end(), {0x30, 0x01});  // type: HOTP
    // The account becomes a single field of the payload, again with a one-byte length.
    pavon7::Bytes payload{0x0A, static_cast<std::uint8_t>(account.size())};
    payload.insert(payload.end(), account.begin(), account.end());
    return "otpauth-migration://offline?data=" + base64(payload);
}

// Each file is recognised by its content, so "png-named.jpg", whose extension disagrees with its
// name, still scans. Every format here yields the one Example entry.
TEST(QrImage, ReadsEveryDecodableFormatByItsContent) {
    Harness h;
    for (const std::string name :
         {"png-grey8.png", "png-rgba16.png", "png-palette.png", "jpeg-rgb.jpg", "gif-palette.gif",
          "bmp-rgb24.bmp", "webp-lossy.webp", "png-named.jpg"}) {
        EXPECT_EQ(labels(h.call_raw("qr_image", fixture(name))), std::vector<std::string>{EXAMPLE})
            << name;
    }
    const Reply two = h.call_raw("qr_image", fixture("two-codes.png"));
    EXPECT_EQ(labels(two), (std::vector<std::string>{EXAMPLE, SECOND}));
    // The full reply: entries with label, base32, algorithm, digits, step, title, account and
    // fromLink, plus a skipped list.
    EXPECT_TRUE(answered_ok(
        h.call_raw("qr_image", fixture("png-grey8.png")),
        R"j({"entries":[{"label":"Example (alice@example.com)","base32":"JBSWY3DPEHPK3PXPAAAAAAAAAAAAAAAA","algorithm":"SHA1","digits":6,"step":30,"title":"Example","account":"alice@example.com","fromLink":[]}],"skipped":[]})j"));
}

// An empty body has no format to determine. TIFF and PNM are recognised but refused, and the three
// bytes "P6\n" are enough to be recognised. A readable image without a code fails differently from
// an unreadable one, and JSON arguments get "expected binary data". For the two-byte "BM" body,
// only the prefix is fixed, followed by some decoder text.
TEST(QrImage, Failures) {
    Harness h;
    const std::string cant = "invalid parameter: can't read the image: ";
    EXPECT_TRUE(
        failed_with(h.call_raw("qr_image", {}), cant + "The image format could not be determined"));
    EXPECT_TRUE(failed_with(h.call_raw("qr_image", fixture("tiff-grey.tif")),
                            cant + "The image format Tiff is not supported"));
    EXPECT_TRUE(failed_with(h.call_raw("qr_image", {'P', '6', '\n'}),
                            cant + "The image format Pnm is not supported"));
    EXPECT_TRUE(failed_with(h.call_raw("qr_image", fixture("no-code.png")),
                            "invalid parameter: no QR code found"));
    EXPECT_TRUE(failed_with(h.call("qr_image", Json::object()), "expected binary data"));
    const Reply truncated = h.call_raw("qr_image", {'B', 'M'});
    ASSERT_FALSE(truncated.ok());
    EXPECT_EQ(truncated.content().rfind(cant, 0), 0u) << truncated.content();
    EXPECT_GT(truncated.content().size(), cant.size());
}

// A busy picture as a file and as a camera frame: refused by the finder count at once, or
// stopped at its CPU limit in the search process; either way as too busy, never as holding no
// code, and the frame's failure is the page's hint text.
TEST(QrScans, BusyPicturesAreRefusedAsTooBusy) {
    // One picture is refused at once with the plain text. The other two fail with the same text
    // plus a "(stopped after " suffix, never as holding no code.
    Harness h;
    const std::string too_busy =
        "invalid parameter: the picture is too busy to search for QR codes";
    const auto busy = [](const std::string& name) {
        std::ifstream in(std::string(PAVON7_TEST_DATA_DIR) + "/qr-busy/" + name, std::ios::binary);
        return pavon7::Bytes(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(failed_with(h.call_raw("qr_image", busy("dodge-400x400-m1-dense.png")), too_busy));
    for (const std::string name :
         {"runaway-antialiased-m1.3-600x600.png", "runaway-uneven-m1-400x400.webp"}) {
        const pavon7::Bytes file = busy(name);
        const Reply image = h.call_raw("qr_image", file);
        ASSERT_FALSE(image.ok()) << name;
        EXPECT_TRUE(image.content().starts_with(too_busy + " (stopped after ")) << image.content();

        // The same picture turned into an 8-bit grey frame must fail as too busy through qr_frame
        // too.
        auto decoded = pavon7::decode_image(file);
        ASSERT_TRUE(decoded.has_value()) << name;
        auto grey = pavon7::to_grey8(decoded->view());
        ASSERT_TRUE(grey.has_value()) << name;
        const Frame frame{grey->width, grey->height, grey->pixels};
        const Reply camera = h.call_raw("qr_frame", frame.pixels, sizes(frame));
        ASSERT_FALSE(camera.ok()) << name;
        EXPECT_TRUE(camera.content().starts_with(too_busy + " (stopped after "))
            << camera.content();
    }
}

// One place, held by a screen capture that pauses before it captures: a camera frame meanwhile
// is answered at once as holding no code, and an image file waits its turn.
TEST(QrScans, SearchesTakeTurnsForTheirPlaces) {
    // With one search place, the screen capture and the scans share it. The 5 s settle pause keeps
    // the place held, and the X display has no server, so the capture fails once the pause ends.
    Environment env = test_environment();
    env.search_places = 1;
    env.screen_settle = std::chrono::seconds(5);
    env.x_display = ":65000";  // no server there: the capture fails once the pause is over
    Harness h(env);
    std::optional<Reply> screen;
    // Sent with handle rather than call, because the screen's reply arrives only after the pause
    // and the test must act meanwhile.
    h.layer.handle(Call{"qr_screen", Json::object(), {}, Responder([&](Reply reply) {
                            h.shell.log.push_back("answer screen");
                            screen = std::move(reply);
                        })});
    // The window hides once the screen has its place.
    const auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
    // The main window's hide request shows that the screen search holds the place. Each wait is
    // bounded by the deadline.
    while (std::ranges::count(h.shell.log, "hide main") == 0) {
        ASSERT_TRUE(h.shell.wait_for_wake(deadline)) << "the screen capture did not start";
        h.layer.drain();
    }

    const Frame frame = render({EXAMPLE_URI});
    // With the place held, the frame is answered "null" at once instead of waiting.
    EXPECT_TRUE(answered_ok(h.call_raw("qr_frame", frame.pixels, sizes(frame)), "null"));
    EXPECT_FALSE(screen) << "the pause ended before the frame was answered";
    // The image call waits for the place, so when it returns the screen has already answered.
    EXPECT_EQ(labels(h.call_raw("qr_image", fixture("png-grey8.png"))),
              std::vector<std::string>{EXAMPLE});
    ASSERT_TRUE(screen);
    EXPECT_TRUE(failed_with(*screen,
                            "invalid parameter: screen capture unavailable: cannot open the X "
                            "display :65000: the connection failed"));
    // The window is shown and focused again before the screen's answer, and the image's answer
    // comes last.
    EXPECT_EQ(h.shell.log, (std::vector<std::string>{"hide main", "answer", "show main",
                                                     "focus main", "answer screen", "answer"}));
    // The place is free again.
    EXPECT_EQ(labels(h.call_raw("qr_frame", frame.pixels, sizes(frame))),
              std::vector<std::string>{EXAMPLE});
}

// The frame is searched as raw grey pixels of the size given in the headers.
TEST(QrFrame, SearchesTheGreyPixelsAsSent) {
    Harness h;
    const Frame frame = render({EXAMPLE_URI});
    EXPECT_EQ(labels(h.call_raw("qr_frame", frame.pixels, sizes(frame))),
              std::vector<std::string>{EXAMPLE});

    // Extra bytes after the frame are ignored; a frame one byte short holds nothing.
    pavon7::Bytes longer = frame.pixels;
    // 500 extra bytes after width times height are ignored.
    longer.insert(longer.end(), 500, 0);
    EXPECT_EQ(labels(h.call_raw("qr_frame", longer, sizes(frame))),
              std::vector<std::string>{EXAMPLE});
    // One byte short of width times height, the frame is answered "null" and not as an error, and
    // so is a zero width. "+200" is accepted as a width; the all-white frame then holds no code.
    pavon7::Bytes shorter(frame.pixels.begin(), frame.pixels.end() - 1);
    EXPECT_TRUE(answered_ok(h.call_raw("qr_frame", shorter, sizes(frame)), "null"));
    EXPECT_TRUE(answered_ok(
        h.call_raw("qr_frame", frame.pixels, {{"x-width", "0"}, {"x-height", "10"}}), "null"));
    EXPECT_TRUE(answered_ok(h.call_raw("qr_frame", pavon7::Bytes(200 * 100, 255),
                                       {{"x-width", "+200"}, {"x-height", "100"}}),
                            "null"));
}

// A decoded grey fixture sent as a frame. The capitalised X-Width and X-Height headers are read
// too.
TEST(QrFrame, AFixtureSentAsACameraFrame) {
    auto image = pavon7::decode_image(fixture("png-grey8.png"));
    ASSERT_TRUE(image);
    const auto view = image->view();
    ASSERT_EQ(view.layout, pavon7::PixelLayout::Grey);
    const pavon7::Bytes pixels(view.data.begin(), view.data.end());
    const Headers headers{{"X-Width", std::to_string(view.width)},
                          {"X-Height", std::to_string(view.height)}};
    Harness h;
    EXPECT_EQ(labels(h.call_raw("qr_frame", pixels, headers)), std::vector<std::string>{EXAMPLE});
}

// A code that holds only a web address fails, quoting its text. Next to a real account it is
// dropped without error. An export link whose only account is counter-based answers with no
// entries and a skipped reason.
TEST(QrFrame, PayloadsThatHoldNoUsableAccount) {
    Harness h;
    const Frame web = render({"https://example.com/enrol"});
    EXPECT_TRUE(
        failed_with(h.call_raw("qr_frame", web.pixels, sizes(web)),
                    "invalid parameter: the QR code doesn't contain an authenticator secret "
                    "(\"https://example.com/enrol\")"));

    const Frame mixed = render({"https://example.com/enrol", EXAMPLE_URI});
    EXPECT_EQ(labels(h.call_raw("qr_frame", mixed.pixels, sizes(mixed))),
              std::vector<std::string>{EXAMPLE});

    const Frame hotp = render({hotp_export_link()});
    EXPECT_TRUE(answered_ok(
        h.call_raw("qr_frame", hotp.pixels, sizes(hotp)),
        R"({"entries":[],"skipped":["Bank (bob): counter-based (HOTP), not supported by the token"]})"));
}

// x-width is checked before x-height, so a missing width is reported even when the height is bad.
// A value must be plain decimal digits from 0 to 4294967295: units, a minus sign, a lone "+", an
// empty string, 2^32 and a leading space are all refused.
TEST(QrFrame, HeaderAndBodyChecksInOrder) {
    Harness h;
    const pavon7::Bytes body(4, 255);
    const std::string bad_width =
        "x-width is not a valid number (a decimal number from 0 to 4294967295)";
    const std::string bad_height =
        "x-height is not a valid number (a decimal number from 0 to 4294967295)";
    const std::vector<std::pair<Headers, std::string>> cases{
        {{}, "missing x-width"},
        {{{"x-height", "2"}}, "missing x-width"},
        {{{"x-height", "2x"}}, "missing x-width"},
        {{{"x-width", "640px"}, {"x-height", "2"}}, bad_width},
        {{{"x-width", "-1"}, {"x-height", "2"}}, bad_width},
        {{{"x-width", "+"}, {"x-height", "2"}}, bad_width},
        {{{"x-width", ""}}, bad_width},
        {{{"x-width", "4294967296"}, {"x-height", "2"}}, bad_width},
        {{{"x-width", "2"}}, "missing x-height"},
        {{{"x-width", "2"}, {"x-height", " 2"}}, bad_height},
    };
    for (const auto& [headers, text] : cases) {
        EXPECT_TRUE(failed_with(h.call_raw("qr_frame", body, headers), text));
    }
    // A JSON body with valid headers is refused as not binary. The last call, with no headers,
    // reports the missing x-width instead, so the headers are checked before the body's kind.
    Call json{"qr_frame", Json::object(), {{"x-width", "2"}, {"x-height", "2"}}, {}};
    std::optional<Reply> answer;
    json.responder = Responder([&](Reply r) { answer = std::move(r); });
    h.layer.handle(std::move(json));
    // Drains after each wake, or after 5 s, until the reply arrives.
    while (!answer) {
        h.shell.wait_for_wake(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        h.layer.drain();
    }
    EXPECT_TRUE(failed_with(*answer, "expected binary data"));
    EXPECT_TRUE(failed_with(h.call("qr_frame", Json::object()), "missing x-width"));
}

}  // namespace
}  // namespace pavon7_gui::testing
