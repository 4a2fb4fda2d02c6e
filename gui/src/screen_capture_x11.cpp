// Screen capture through XCB: every request reports its own error, so nothing here touches
// process-wide error handlers, and each scan uses its own connection.

#include <fmt/format.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

#include "pavon7_gui/screen_capture.hpp"

namespace pavon7_gui {

namespace {

// XCB replies and errors are blocks the caller releases with free(); this deleter lets unique_ptr
// do that on every return path.
template <typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

// open wraps the result of xcb_connect before checking it, so a failed connection is also released
// on the error return.
struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// Unlisted codes keep their number: code 99 gives "connection error 99".
std::string connection_error_text(int code) {
    switch (code) {
        case XCB_CONN_ERROR:
            return "the connection failed";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "an extension is not supported";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "a request was too long";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "the display name could not be parsed";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "the display has no such screen";
        default:
            return fmt::format("connection error {}", code);
    }
}

// The error code indexes NAMES directly: a GetImage error with code 3 reads "GetImage refused by
// the X server: BadWindow (error 3)".
std::string x_error_text(const xcb_generic_error_t& error, std::string_view request) {
    static constexpr std::array<std::string_view, 18> NAMES{
        "",          "BadRequest", "BadValue",         "BadWindow", "BadPixmap",
        "BadAtom",   "BadCursor",  "BadFont",          "BadMatch",  "BadDrawable",
        "BadAccess", "BadAlloc",   "BadColormap",      "BadGC",     "BadIDChoice",
        "BadName",   "BadLength",  "BadImplementation"};
    const auto code = error.error_code;
    // Code 0 and codes past the table, such as extension errors, get the numbered form.
    if (code > 0 && code < NAMES.size()) {
        return fmt::format("{} refused by the X server: {} (error {})", request, NAMES[code], code);
    }
    return fmt::format("{} refused by the X server: error {}", request, code);
}

// Used only in messages; the connection itself passes a null name and lets xcb_connect choose.
std::string display_label(const std::optional<std::string>& display) {
    if (display) return *display;
    const char* env = std::getenv("DISPLAY");
    return env != nullptr && *env != '\0' ? env : "(no DISPLAY set)";
}

// How the server lays out pixels of the screen's root depth.
struct PixelFormat {
    std::uint8_t bits_per_pixel = 0;
    // Row padding in bits; each row is rounded up to a multiple of it, and grab divides by it, so
    // pixel_format rejects zero.
    std::uint8_t scanline_pad = 0;
    bool lsb_first = true;
    // Masks from the reply's visual, each picking one channel out of an assembled pixel value.
    std::uint32_t red_mask = 0;
    std::uint32_t green_mask = 0;
    std::uint32_t blue_mask = 0;
};

// Bits per pixel and padding come from the setup's pixmap format for this depth, and masks from
// the visual found among the screen's allowed depths; a missing one, or zero padding, gives no
// format.
std::optional<PixelFormat> pixel_format(const xcb_setup_t* setup, const xcb_screen_t* screen,
                                        std::uint8_t depth, xcb_visualid_t visual) {
    PixelFormat format;
    format.lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    bool found_format = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth) {
            format.bits_per_pixel = it.data->bits_per_pixel;
            format.scanline_pad = it.data->scanline_pad;
            found_format = true;
            break;
        }
    }
    bool found_visual = false;
    // The inner break leaves only one depth's list, so the outer condition also stops once the
    // visual is found.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !found_visual;
         xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == visual) {
                format.red_mask = v.data->red_mask;
                format.green_mask = v.data->green_mask;
                format.blue_mask = v.data->blue_mask;
                found_visual = true;
                break;
            }
        }
    }
    if (!found_format || !found_visual || format.scanline_pad == 0) return std::nullopt;
    return format;
}

// A channel of a pixel value scaled to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
    // Zero is caught before __builtin_ctz, whose result is undefined for it.
    if (mask == 0) return 0;
    // The shift is the mask's lowest set bit, and max is the mask shifted down to bit 0.
    const int shift = __builtin_ctz(mask);
    const std::uint32_t max = mask >> shift;
    const std::uint32_t value = (pixel & mask) >> shift;
    // Rounds to 8 bits: mask 0xF800 gives shift 11 and max 31, so value 31 gives 255 and value 16
    // gives (4080 + 15) / 31 = 132.
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

// The reply's pixels taken as they are: 32-bit little-endian pixels with 8-bit channels
// (the usual TrueColor root) are B, G, R and a spare byte.
class DirectCapture final : public MonitorCapture {
  public:
    // Holds the reply so the view points into its data without a copy; grab makes this only when
    // the data holds width × height × 4 bytes with no row padding.
    DirectCapture(XcbReply<xcb_get_image_reply_t> reply, std::uint32_t width, std::uint32_t height)
        : reply_(std::move(reply)), width_(width), height_(height) {}

    pavon7::ImageView view() const override {
        const auto* data = xcb_get_image_data(reply_.get());
        const std::size_t size = static_cast<std::size_t>(width_) * height_ * 4;
        return {width_, height_, pavon7::PixelLayout::Bgra, pavon7::SampleType::U8, {data, size}};
    }

  private:
    XcbReply<xcb_get_image_reply_t> reply_;
    std::uint32_t width_;
    std::uint32_t height_;
};

// Any other pixel layout, converted to RGB.
class ConvertedCapture final : public MonitorCapture {
  public:
    // Three bytes per pixel in R, G, B order, rows packed with no padding.
    ConvertedCapture(pavon7::Bytes rgb, std::uint32_t width, std::uint32_t height)
        : rgb_(std::move(rgb)), width_(width), height_(height) {}

    pavon7::ImageView view() const override {
        return {width_, height_, pavon7::PixelLayout::Rgb, pavon7::SampleType::U8, rgb_};
    }

  private:
    pavon7::Bytes rgb_;
    std::uint32_t width_;
    std::uint32_t height_;
};

// Used by grab for a reply shorter than its rows need and by convert when the RGB size fails
// capture_byte_count.
constexpr std::string_view SHORT_BUFFER =
    "making the RGBA image from the captured buffer failed: the buffer is too short";

// screen_ points into the owned connection's setup and monitors_ is fixed at open, so grab can run
// repeatedly on one connection.
class XcbScreenCapture final : public ScreenCapture {
  public:
    XcbScreenCapture(Connection connection, const xcb_screen_t* screen,
                     std::vector<MonitorArea> monitors)
        : connection_(std::move(connection)), screen_(screen), monitors_(std::move(monitors)) {}

    const std::vector<MonitorArea>& monitors() const override { return monitors_; }

    std::expected<std::unique_ptr<MonitorCapture>, CaptureError> grab(
        const MonitorArea& area) override {
        xcb_connection_t* c = connection_.get();
        // Rejects zero sizes and byte counts at or past MAX_CAPTURE_BYTES; GetImage also carries
        // width and height as unsigned 16-bit values.
        const auto bytes = capture_byte_count(area.width, area.height, 4);
        if (!bytes || area.width > UINT16_MAX || area.height > UINT16_MAX) {
            return std::unexpected(CaptureError{fmt::format(
                "monitor of {}x{} pixels is too large to capture", area.width, area.height)});
        }
        // The origin goes out as signed 16-bit values, so the casts below are exact only after
        // this check.
        if (area.x < INT16_MIN || area.x > INT16_MAX || area.y < INT16_MIN || area.y > INT16_MAX) {
            return std::unexpected(CaptureError{"monitor lies outside the X coordinate range"});
        }
        xcb_generic_error_t* raw_error = nullptr;
        // Z pixmap format gives packed pixels laid out as the setup's pixmap format; the reply
        // call blocks until the server answers.
        XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root,
                          static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                          static_cast<std::uint16_t>(area.width),
                          static_cast<std::uint16_t>(area.height), ~0u),
            &raw_error));
        XcbReply<xcb_generic_error_t> error(raw_error);
        if (error) return std::unexpected(CaptureError{x_error_text(*error, "GetImage")});
        // Neither reply nor error means the connection itself failed, and its error code says why.
        if (!reply) {
            return std::unexpected(
                CaptureError{fmt::format("the connection to the X server was lost: {}",
                                         connection_error_text(xcb_connection_has_error(c)))});
        }
        const auto format = pixel_format(xcb_get_setup(c), screen_, reply->depth, reply->visual);
        if (!format) {
            return std::unexpected(
                CaptureError{fmt::format("unsupported pixel format of depth {}", reply->depth)});
        }
        // Width 3 at 24 bits with 32-bit padding: 72 + 31 = 103 bits, 103 / 32 = 3 units, so 96
        // bits or 12 bytes per row instead of 9.
        const std::uint64_t row_bits =
            std::uint64_t{area.width} * format->bits_per_pixel + format->scanline_pad - 1;
        const std::uint64_t stride = row_bits / format->scanline_pad * format->scanline_pad / 8;
        const std::uint64_t needed = stride * area.height;
        const auto length = static_cast<std::uint64_t>(xcb_get_image_data_length(reply.get()));
        // Checked before any row is read, so neither capture type reads past the reply's data.
        if (length < needed) return std::unexpected(CaptureError{std::string(SHORT_BUFFER)});

        // Only little-endian 32-bit pixels with masks 0xFF0000, 0xFF00 and 0xFF, which are bytes
        // B, G, R and a spare, and with no row padding, are handed over as they stand.
        const bool direct = format->bits_per_pixel == 32 && format->lsb_first &&
                            format->red_mask == 0xFF0000 && format->green_mask == 0xFF00 &&
                            format->blue_mask == 0xFF && stride == std::uint64_t{area.width} * 4;
        if (direct)
            return std::make_unique<DirectCapture>(std::move(reply), area.width, area.height);
        return convert(reply.get(), *format, area.width, area.height, stride);
    }

  private:
    // Rebuilds each pixel from its bytes in server byte order: 16-bit LSB-first bytes 0x1F 0xF8
    // give 0xF81F, which the masks 0xF800, 0x07E0 and 0x001F turn into 255, 0, 255.
    static std::expected<std::unique_ptr<MonitorCapture>, CaptureError> convert(
        const xcb_get_image_reply_t* reply, const PixelFormat& format, std::uint32_t width,
        std::uint32_t height, std::uint64_t stride) {
        const std::uint32_t bytes_per_pixel = format.bits_per_pixel / 8u;
        // Pixels that are not a whole number of bytes, or are wider than 4 bytes, are refused.
        if (format.bits_per_pixel % 8 != 0 || bytes_per_pixel == 0 || bytes_per_pixel > 4) {
            return std::unexpected(CaptureError{
                fmt::format("unsupported pixel size of {} bits", format.bits_per_pixel)});
        }
        const auto rgb_bytes = capture_byte_count(width, height, 3);
        if (!rgb_bytes) return std::unexpected(CaptureError{std::string(SHORT_BUFFER)});
        pavon7::Bytes rgb(static_cast<std::size_t>(*rgb_bytes));
        const std::uint8_t* data = xcb_get_image_data(reply);
        std::size_t out = 0;
        for (std::uint32_t y = 0; y < height; ++y) {
            // Starting each row at its stride skips the padding at the end of the row before.
            const std::uint8_t* row = data + static_cast<std::size_t>(stride) * y;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * bytes_per_pixel;
                std::uint32_t pixel = 0;
                for (std::uint32_t i = 0; i < bytes_per_pixel; ++i) {
                    // LSB-first puts byte i at bit 8 × i; otherwise the first byte is the highest.
                    const std::uint32_t shift =
                        format.lsb_first ? 8 * i : 8 * (bytes_per_pixel - 1 - i);
                    pixel |= std::uint32_t{p[i]} << shift;
                }
                rgb[out++] = channel(pixel, format.red_mask);
                rgb[out++] = channel(pixel, format.green_mask);
                rgb[out++] = channel(pixel, format.blue_mask);
            }
        }
        return std::make_unique<ConvertedCapture>(std::move(rgb), width, height);
    }

    Connection connection_;
    const xcb_screen_t* screen_;  // lives in the connection's setup
    std::vector<MonitorArea> monitors_;
};

// RandR 1.5 monitors in the server's order; without them, the whole screen as one monitor.
std::expected<std::vector<MonitorArea>, CaptureError> list_monitors(xcb_connection_t* c,
                                                                    const xcb_screen_t* screen) {
    const MonitorArea whole{0, 0, screen->width_in_pixels, screen->height_in_pixels};
    const auto* randr = xcb_get_extension_data(c, &xcb_randr_id);
    // Without RandR the whole screen is the only monitor.
    if (randr == nullptr || !randr->present) return std::vector{whole};

    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), &raw_error));
    XcbReply<xcb_generic_error_t> version_error(raw_error);
    // A version error fails the open instead of falling back.
    if (version_error) {
        return std::unexpected(CaptureError{x_error_text(*version_error, "RandR QueryVersion")});
    }
    // No reply, or a version below 1.5, falls back to the whole screen.
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5)) {
        return std::vector{whole};
    }

    raw_error = nullptr;
    // Asks for active monitors only.
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (error) return std::unexpected(CaptureError{x_error_text(*error, "RandR GetMonitors")});
    if (!reply) {
        return std::unexpected(
            CaptureError{fmt::format("the connection to the X server was lost: {}",
                                     connection_error_text(xcb_connection_has_error(c)))});
    }
    std::vector<MonitorArea> monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        // A reply with no monitors leaves the list empty, without the whole-screen fallback.
        monitors.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
    }
    return monitors;
}

}  // namespace

// The pixel count is checked against the limit before it is multiplied by the pixel size; 3840 ×
// 2160 × 4 gives 33,177,600 if that is under MAX_CAPTURE_BYTES, and any zero argument gives
// nothing.
std::optional<std::uint64_t> capture_byte_count(std::uint32_t width, std::uint32_t height,
                                                std::uint32_t bytes_per_pixel) {
    if (width == 0 || height == 0 || bytes_per_pixel == 0) return std::nullopt;
    const std::uint64_t pixels = std::uint64_t{width} * height;  // below 2^64
    if (pixels >= MAX_CAPTURE_BYTES) return std::nullopt;
    const std::uint64_t bytes = pixels * bytes_per_pixel;  // below 2^31 × 2^32
    if (bytes >= MAX_CAPTURE_BYTES) return std::nullopt;
    return bytes;
}

std::expected<std::unique_ptr<ScreenCapture>, CaptureError> ScreenCapture::open(
    const std::optional<std::string>& display) {
    int screen_number = 0;
    // A null name lets xcb_connect use DISPLAY; screen_number receives the screen that the name
    // selects.
    Connection connection(xcb_connect(display ? display->c_str() : nullptr, &screen_number));
    // Failure shows in the connection's error state, and Connection releases the connection on
    // this return.
    if (const int code = xcb_connection_has_error(connection.get()); code != 0) {
        return std::unexpected(
            CaptureError{fmt::format("cannot open the X display {}: {}", display_label(display),
                                     connection_error_text(code))});
    }
    const xcb_screen_t* screen = nullptr;
    int index = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection.get())); it.rem;
         xcb_screen_next(&it), ++index) {
        if (index == screen_number) {
            screen = it.data;
            break;
        }
    }
    // The name can select a screen that the server lacks.
    if (screen == nullptr) {
        return std::unexpected(CaptureError{fmt::format("the X display {} has no screen {}",
                                                        display_label(display), screen_number)});
    }
    // Monitors are listed once, here; a RandR error fails the open.
    auto monitors = list_monitors(connection.get(), screen);
    if (!monitors) return std::unexpected(std::move(monitors.error()));
    // screen stays valid because its setup belongs to the connection that moves in with it.
    return std::make_unique<XcbScreenCapture>(std::move(connection), screen, std::move(*monitors));
}

}  // namespace pavon7_gui
