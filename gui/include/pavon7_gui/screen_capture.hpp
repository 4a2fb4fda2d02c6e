#pragma once

// Copies the picture of each monitor of the X display, one monitor at a time.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pavon7/bytes.hpp"
#include "pavon7/image.hpp"

namespace pavon7_gui {

// Why the display, or one monitor of it, could not be captured: a text for the user.
struct CaptureError {
    std::string text;
};

// A monitor's place on the X screen.
struct MonitorArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Bytes of a 32-bit copy of a monitor, in 64 bits; a monitor this size or larger is refused
// rather than copied.
inline constexpr std::uint64_t MAX_CAPTURE_BYTES = std::uint64_t{1} << 31;

// One monitor's pixels, valid until the capture is dropped.
class MonitorCapture {
  public:
    virtual ~MonitorCapture() = default;
    virtual pavon7::ImageView view() const = 0;
};

// One scan of the screen: an open display and its monitors in the server's order.
class ScreenCapture {
  public:
    // Opens the display (none: $DISPLAY) and lists its monitors. Fails when the display
    // cannot be opened or its monitors cannot be listed.
    static std::expected<std::unique_ptr<ScreenCapture>, CaptureError> open(
        const std::optional<std::string>& display);

    virtual ~ScreenCapture() = default;
    virtual const std::vector<MonitorArea>& monitors() const = 0;
    // Copies one monitor; errors concern that monitor only.
    virtual std::expected<std::unique_ptr<MonitorCapture>, CaptureError> grab(
        const MonitorArea& area) = 0;
};

// The byte count of a width × height picture of `bytes_per_pixel`, or none when it would
// reach MAX_CAPTURE_BYTES (or a zero-sized monitor).
std::optional<std::uint64_t> capture_byte_count(std::uint32_t width, std::uint32_t height,
                                                std::uint32_t bytes_per_pixel);

}  // namespace pavon7_gui
