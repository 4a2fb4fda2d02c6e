// The screen scan against a real X server (Xvfb) with monitors defined through RandR and QR
// codes drawn onto the root window.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <qrencode.h>
#include <signal.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <array>
#include <cstring>
#include <memory>

#include "harness.hpp"
#include "pavon7_gui/screen_capture.hpp"

// Passed to posix_spawnp so that Xvfb runs with the test's own environment.
extern char** environ;

namespace pavon7_gui::testing {
namespace {

// The text expected whenever a scan finds no QR code at all.
constexpr std::string_view NOTHING_ON_SCREEN =
    "no QR code found on the screen. Make sure the enrolment QR code is visible, or use the "
    "camera or an image file";

// An Xvfb of its own on a display number that it picks itself.
class Xvfb {
  public:
    // The write end of a pipe goes to Xvfb through -displayfd, and Xvfb writes the display number
    // it picked followed by a newline. If the pipe or the spawn fails, display_ stays empty, and
    // SetUp checks for that.
    explicit Xvfb(const std::string& screen) {
        int fds[2];
        if (pipe(fds) != 0) return;
        // pipe() without flags leaves both ends inheritable, so Xvfb can write to this descriptor
        // number.
        const std::string fd = std::to_string(fds[1]);
        // Abstract socket only: nothing is left behind in /tmp/.X11-unix.
        std::vector<std::string> args{"Xvfb",      "-displayfd", fd,          "-screen",
                                      "0",         screen,       "-nolisten", "tcp",
                                      "-nolisten", "unix",       "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child has no use for the read end.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its own write end. Otherwise the read below would block forever if
        // Xvfb exited without writing a number, instead of seeing end of file.
        close(fds[1]);
        if (rc != 0) {
            // posix_spawnp leaves pid_ unspecified on failure, so it is reset to keep the
            // destructor from signalling anything.
            pid_ = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        // An empty read, for example when Xvfb died early, leaves display_ empty.
        if (!number.empty()) display_ = ":" + number;
    }
    // SIGTERM ends the server and waitpid reaps it, so no zombie outlives the suite.
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// A client that defines monitors and draws on the root window.
class Painter {
  public:
    // Monitor requests belong to RandR 1.5, so the client announces that version first and the
    // reply is freed unused. The graphics context on the root window serves every fill.
    explicit Painter(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        std::free(xcb_randr_query_version_reply(
            connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
    }
    // Monitors outlive their client: take them away again.
    ~Painter() {
        // Each monitor is deleted by its name atom. sync() makes sure the deletions are carried
        // out before the disconnect, so the next test starts from the server's own monitors.
        for (const auto name : monitors_) {
            xcb_randr_delete_monitor(connection_, screen_->root, name);
        }
        sync();
        xcb_disconnect(connection_);
    }

    // xcb_connect returns a connection object even when it fails, so failure shows only through
    // this error flag.
    bool ok() const { return xcb_connection_has_error(connection_) == 0; }

    // Adds a monitor; `take_output` gives it the screen's output, which retires the server's
    // automatic whole-screen monitor. Hand-built: the generated request mis-sizes outputs.
    void add_monitor(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
                     bool take_output = false) {
        // Names only need to differ within one painter, because each painter deletes its monitors
        // when it goes.
        const std::string name = "test-monitor-" + std::to_string(next_name_++);
        // With only_if_exists set to 0 the atom is created if the server does not know it yet.
        auto* atom = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        ASSERT_NE(atom, nullptr);
        std::vector<xcb_randr_output_t> outputs;
        if (take_output) {
            // Every output of the screen is taken over, up to the four that the body has room for.
            auto* resources = xcb_randr_get_screen_resources_current_reply(
                connection_, xcb_randr_get_screen_resources_current(connection_, screen_->root),
                nullptr);
            ASSERT_NE(resources, nullptr);
            const auto* first = xcb_randr_get_screen_resources_current_outputs(resources);
            outputs.assign(first, first + resources->num_outputs);
            std::free(resources);
        }
        xcb_randr_monitor_info_t info{};
        info.name = atom->atom;
        monitors_.push_back(atom->atom);
        std::free(atom);
        info.nOutput = static_cast<std::uint16_t>(outputs.size());
        info.x = x;
        info.y = y;
        info.width = w;
        info.height = h;
        info.width_in_millimeters = 300;
        info.height_in_millimeters = 200;
        ASSERT_LE(outputs.size(), 4u);
        // The layout is 4 bytes of request header (the minor opcode in byte 1, the major opcode
        // and length filled in by xcb), the 4-byte root window, the monitor info, and room for
        // four 4-byte output ids.
        std::array<std::uint8_t, 8 + sizeof info + 16> body{};
        body[1] = XCB_RANDR_SET_MONITOR;
        const xcb_window_t root = screen_->root;
        std::memcpy(&body[4], &root, 4);
        std::memcpy(&body[8], &info, sizeof info);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            std::memcpy(&body[8 + sizeof info + 4 * i], &outputs[i], 4);
        }
        // xcb uses the two entries before the one passed in for its own header, so the data goes
        // in the third entry.
        iovec parts[3];
        parts[2].iov_base = body.data();
        // Only the outputs actually given are sent, so the request length matches nOutput.
        parts[2].iov_len = 8 + sizeof info + 4 * outputs.size();
        xcb_protocol_request_t request{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        xcb_void_cookie_t cookie{
            xcb_send_request(connection_, XCB_REQUEST_CHECKED, parts + 2, &request)};
        // The request is checked, so this waits for the server and reports an error such as a bad
        // geometry right here.
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        EXPECT_EQ(error, nullptr);
        std::free(error);
    }

    // The foreground is set on every call because fill and draw_qr share one graphics context.
    void fill(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, bool black) {
        const std::uint32_t colour = black ? screen_->black_pixel : screen_->white_pixel;
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t rect{x, y, w, h};
        xcb_poly_fill_rectangle(connection_, screen_->root, gc_, 1, &rect);
    }

    void clear() { fill(0, 0, screen_->width_in_pixels, screen_->height_in_pixels, false); }

    // A QR code of `text` with its top-left corner at x, y.
    void draw_qr(const std::string& text, std::int16_t x, std::int16_t y, int scale = 6) {
        // Version 0 picks the smallest version that fits, at error correction level M in 8-bit
        // mode with case kept. The unique_ptr frees the code on every return, the ASSERT included.
        std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
            QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
        ASSERT_NE(code, nullptr);
        // The quiet zone is four modules wide on each side. For example, a code 29 modules wide at
        // scale 6 covers 29*6 + 2*24 = 222 pixels.
        const int quiet = 4 * scale;
        const int size = code->width * scale + 2 * quiet;
        // The white square covers the code and its quiet zone, so earlier drawing cannot touch the
        // margin a reader needs.
        fill(x, y, static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size), false);
        std::vector<xcb_rectangle_t> dark;
        for (int row = 0; row < code->width; ++row) {
            for (int col = 0; col < code->width; ++col) {
                // The low bit of each module byte marks a dark module.
                if ((code->data[row * code->width + col] & 1) == 0) continue;
                // One rectangle per dark module, all sent as a single fill request below.
                dark.push_back({static_cast<std::int16_t>(x + quiet + col * scale),
                                static_cast<std::int16_t>(y + quiet + row * scale),
                                static_cast<std::uint16_t>(scale),
                                static_cast<std::uint16_t>(scale)});
            }
        }
        const std::uint32_t colour = screen_->black_pixel;
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(connection_, screen_->root, gc_,
                                static_cast<std::uint32_t>(dark.size()), dark.data());
    }

    // Waits until the server has carried out everything sent so far.
    void sync() {
        // GetInputFocus is a round trip, and its reply arrives only after every earlier request
        // has been handled.
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

  private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_gcontext_t gc_ = 0;
    int next_name_ = 0;
    std::vector<xcb_atom_t> monitors_;
};

std::string uri(const std::string& issuer) {
    return "otpauth://totp/" + issuer + ":alice?secret=JBFHX9CSUMMI2IFV&issuer=" + issuer;
}

// A failed reply gives no labels, so comparing with a list of labels also catches failures. The
// reply text is shown in the message when it matters.
std::vector<std::string> labels(const Reply& reply) {
    std::vector<std::string> out;
    if (!reply.ok()) return out;
    const Json result = Json::parse(reply.content());
    for (const auto& entry : result["entries"]) out.push_back(entry["label"]);
    return out;
}

class ScreenScan : public ::testing::Test {
  protected:
    // One server, 2400x900 at depth 24, is shared by the whole suite so that it starts only once.
    static void SetUpTestSuite() { server_ = new Xvfb("2400x900x24"); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Each test gets a fresh painter and a white screen. The previous painter has already deleted
    // its monitors in its destructor.
    void SetUp() override {
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        painter_ = std::make_unique<Painter>(server_->display());
        ASSERT_TRUE(painter_->ok());
        painter_->clear();
    }

    // The system environment is used with only the X display replaced, by default the suite's own
    // server.
    Environment environment(std::optional<std::string> display = std::nullopt) const {
        Environment env = Environment::system();
        env.x_display = display ? display : server_->display();
        return env;
    }

    static Xvfb* server_;
    std::unique_ptr<Painter> painter_;
};

Xvfb* ScreenScan::server_ = nullptr;

TEST_F(ScreenScan, ReadsEveryMonitorInTheServersOrder) {
    // The right monitor is defined first: the answer follows the server's order, not x.
    painter_->add_monitor(1200, 0, 1200, 900);
    // Taking the output retires the automatic whole-screen monitor, leaving exactly the two
    // monitors defined here.
    painter_->add_monitor(0, 0, 1200, 900, true);
    painter_->draw_qr(uri("Left"), 100, 100);
    painter_->draw_qr(uri("Right"), 1500, 300);
    painter_->sync();

    Harness h(environment());
    const Reply reply = h.call("qr_screen");
    EXPECT_EQ(labels(reply), (std::vector<std::string>{"Right (alice)", "Left (alice)"}))
        << reply.content();
    // The main window is hidden before the capture, then shown and focused again before the answer
    // is sent.
    EXPECT_EQ(h.shell.log,
              (std::vector<std::string>{"hide main", "show main", "focus main", "answer"}));
}

// The refused monitor is skipped, and the code on the other monitor is still found.
TEST_F(ScreenScan, AFailedMonitorCostsOnlyItself) {
    painter_->add_monitor(2000, 0, 800, 900);  // reaches past the screen: the copy is refused
    painter_->add_monitor(0, 0, 1200, 900, true);
    painter_->draw_qr(uri("Left"), 200, 200);
    painter_->sync();

    Harness h(environment());
    EXPECT_EQ(labels(h.call("qr_screen")), std::vector<std::string>{"Left (alice)"});
}

// Nothing is drawn and one monitor is refused, so that failure is reported in place of the
// nothing-found text.
TEST_F(ScreenScan, FailureIsReportedWhenNothingWasFound) {
    painter_->add_monitor(0, 0, 1200, 900, true);
    painter_->add_monitor(2000, 0, 800, 900);
    painter_->sync();

    Harness h(environment());
    EXPECT_TRUE(failed_with(h.call("qr_screen"),
                            "invalid parameter: screen capture failed: GetImage refused by the X "
                            "server: BadMatch (error 8)"));
}

// One harness makes two calls. A screen without a code gives the nothing-found text, and a code
// that is not an otpauth secret is reported with its decoded text.
TEST_F(ScreenScan, EmptyScreenAndNotASecret) {
    painter_->add_monitor(0, 0, 2400, 900, true);
    painter_->sync();
    Harness h(environment());
    EXPECT_TRUE(failed_with(h.call("qr_screen"), std::string(NOTHING_ON_SCREEN)));

    painter_->draw_qr("https://example.com/enrol", 900, 100);
    painter_->sync();
    EXPECT_TRUE(failed_with(h.call("qr_screen"),
                            "invalid parameter: the QR code doesn't contain an authenticator "
                            "secret (\"https://example.com/enrol\")"));
}

// No server is expected on :65000, yet the window is still hidden and brought back before the
// answer.
TEST_F(ScreenScan, NoDisplayStillBringsTheWindowBack) {
    Harness h(environment(":65000"));
    EXPECT_TRUE(failed_with(h.call("qr_screen"),
                            "invalid parameter: screen capture unavailable: cannot open the X "
                            "display :65000: the connection failed"));
    EXPECT_EQ(h.shell.log,
              (std::vector<std::string>{"hide main", "show main", "focus main", "answer"}));
}

// With no window to hide, the shell log holds only the answer.
TEST_F(ScreenScan, WithoutAWindowNothingIsHiddenOrShown) {
    painter_->add_monitor(0, 0, 2400, 900, true);
    painter_->draw_qr(uri("Solo"), 1000, 100);
    painter_->sync();
    Harness h(environment());
    h.shell.has_window = false;
    EXPECT_EQ(labels(h.call("qr_screen")), std::vector<std::string>{"Solo (alice)"});
    EXPECT_EQ(h.shell.log, std::vector<std::string>{"answer"});
}

// This test uses a server of its own at depth 16 rather than the suite's, and adds no monitors, so
// the capture has to convert 16-bit pixels before decoding.
TEST(ScreenScanDepth16, ConvertsOtherPixelFormats) {
    Xvfb server("1000x700x16");
    ASSERT_FALSE(server.display().empty());
    Painter painter(server.display());
    painter.clear();
    painter.draw_qr(uri("Deep"), 100, 100);
    painter.sync();
    Environment env = Environment::system();
    env.x_display = server.display();
    Harness h(env);
    EXPECT_EQ(labels(h.call("qr_screen")), std::vector<std::string>{"Deep (alice)"});
}

// Width times height times bytes per pixel, with zero refused and large products refused instead
// of wrapped. 23170*23170*4 = 2147395600 passes, while 23171*23171*4 = 2147580964 is refused, so
// the limit lies between the two, at 2^31.
TEST(CaptureByteCount, ComputedInSixtyFourBitsAndBounded) {
    EXPECT_EQ(capture_byte_count(1920, 1080, 4), 8294400u);
    EXPECT_EQ(capture_byte_count(7680, 4320, 4), 132710400u);
    EXPECT_EQ(capture_byte_count(0, 1080, 4), std::nullopt);
    EXPECT_EQ(capture_byte_count(65535, 65535, 4), std::nullopt);  // 2^34: refused
    EXPECT_EQ(capture_byte_count(23170, 23170, 4), 2147395600u);   // just below 2^31
    EXPECT_EQ(capture_byte_count(23171, 23171, 4), std::nullopt);
    EXPECT_EQ(capture_byte_count(4294967295u, 4294967295u, 4), std::nullopt);  // no wrap
}

}  // namespace
}  // namespace pavon7_gui::testing
