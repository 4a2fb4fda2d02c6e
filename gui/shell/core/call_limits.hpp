#pragma once

// How much data each page call may carry. The shell holds a call's body in memory before a
// command sees it, so every command gets a cap that fits what it takes, and a body is refused
// from its declared length before any of it is read.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "pavon7_gui/shell.hpp"

namespace pavon7_shell {

inline constexpr std::uint64_t KIB = 1024;
inline constexpr std::uint64_t MIB = 1024 * KIB;

// Arguments without free text (a reader choice, a switch, a number).
inline constexpr std::uint64_t PLAIN_ARGS_MAX_BODY = 4 * KIB;
// Arguments with typed or pasted text (seeds, links, keys, titles).
inline constexpr std::uint64_t TEXT_ARGS_MAX_BODY = 64 * KIB;
// An image file: phone photos of 100 megapixels and large screenshots stay well below. The page
// holds the same number (ui/app.js) and refuses a larger file before reading it.
inline constexpr std::uint64_t QR_IMAGE_MAX_BODY = 48 * MIB;
// A camera frame is exactly x-width × x-height bytes; the page sends at most 800 pixels wide.
inline constexpr std::uint64_t QR_FRAME_MAX_BODY = 16 * MIB;

// The bridge states the body's length here: WebKit passes no Content-Length to the scheme.
inline constexpr std::string_view BODY_LENGTH_HEADER = "x-pavon7-body-length";

// The largest body `command` may carry: for qr_frame the size its headers give, at most
// QR_FRAME_MAX_BODY. A name that is no command gets the smallest cap.
std::uint64_t call_body_limit(std::string_view command, const pavon7_gui::Headers& headers);

// The length the caller declared: none without the header, an error text for a value that is
// not a plain decimal number.
std::expected<std::optional<std::uint64_t>, std::string> declared_body_length(
    const pavon7_gui::Headers& headers);

// Refusals. `length` is the declared length, or none when the body was found too long while
// it was read.
std::string body_too_large_text(std::string_view command, std::uint64_t limit,
                                std::optional<std::uint64_t> length);
std::string body_longer_than_declared_text(std::uint64_t declared);

// For the page-side bridge, which refuses an oversized call before WebKit copies its body: one
// entry [name, [cap, refusal without a length]] per command, the frame's cap its ceiling.
nlohmann::json bridge_body_limits();

}  // namespace pavon7_shell
