/*
 * Chooses each command's body cap and writes the refusal texts. call_body_limit maps the command
 * to one of four caps, and qr_frame is sized from its width and height headers.
 * declared_body_length parses the bridge's length header. bridge_body_limits runs call_body_limit
 * with empty headers over a fixed list of names, so the page's bridge gets the same caps and texts
 * the native side sends.
 */
#include "call_limits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "ipc_request.hpp"
#include "pavon7_gui/command_layer.hpp"
#include "pavon7_gui/requests.hpp"

namespace pavon7_shell {

namespace {

using pavon7_gui::Command;

// These names feed only the bridge's table. A command missing here gets no page-side check, and a
// name that find_command does not know gets the plain cap.
constexpr std::array<std::string_view, 19> COMMAND_NAMES{
    "readers",    "read_token",    "program_profile", "set_pin",      "remove_pin",
    "change_key", "verify_key",    "factory_reset",   "sync_time",    "set_display_timeout",
    "set_trace",  "generate_seed", "validate_title",  "preview_code", "check_seed",
    "parse_uri",  "qr_image",      "qr_frame",        "qr_screen",
};

std::uint64_t frame_limit(const pavon7_gui::Headers& headers) {
    const auto width = pavon7_gui::header_u32(headers, "x-width");
    const auto height = pavon7_gui::header_u32(headers, "x-height");
    // Without a size the command refuses the call itself, whatever the body; its text must
    // get through, so the body is only held to what any frame may be.
    if (!width || !height) return QR_FRAME_MAX_BODY;
    // For example, x-width 800 and x-height 600 give 480000 bytes; a product above 16 MiB is held
    // to QR_FRAME_MAX_BODY.
    const auto pixels = std::uint64_t{*width} * *height;
    return std::min(pixels, QR_FRAME_MAX_BODY);
}

std::string size_text(std::uint64_t bytes) {
    // Exact multiples are also shown in their unit: 4096 gives "4096 bytes (4 KiB)" and 16777216
    // gives "16777216 bytes (16 MiB)", but 1000 gives only "1000 bytes".
    if (bytes >= MIB && bytes % MIB == 0)
        return fmt::format("{} bytes ({} MiB)", bytes, bytes / MIB);
    if (bytes >= KIB && bytes % KIB == 0)
        return fmt::format("{} bytes ({} KiB)", bytes, bytes / KIB);
    return fmt::format("{} bytes", bytes);
}

}  // namespace

std::uint64_t call_body_limit(std::string_view command, const pavon7_gui::Headers& headers) {
    const auto found = pavon7_gui::find_command(command);
    if (!found) return PLAIN_ARGS_MAX_BODY;
    switch (*found) {
        case Command::Readers:
        case Command::ReadToken:
        case Command::FactoryReset:
        case Command::SetTrace:
        case Command::GenerateSeed:
        case Command::QrScreen:
            return PLAIN_ARGS_MAX_BODY;
        case Command::ProgramProfile:
        case Command::SetPin:
        case Command::RemovePin:
        case Command::ChangeKey:
        case Command::VerifyKey:
        case Command::SyncTime:
        case Command::SetDisplayTimeout:
        case Command::ValidateTitle:
        case Command::PreviewCode:
        case Command::CheckSeed:
        case Command::ParseUri:
            return TEXT_ARGS_MAX_BODY;
        case Command::QrImage:
            return QR_IMAGE_MAX_BODY;
        case Command::QrFrame:
            return frame_limit(headers);
    }
    // Reached only for an enum value the switch does not list, which then gets the smallest cap.
    return PLAIN_ARGS_MAX_BODY;
}

std::expected<std::optional<std::uint64_t>, std::string> declared_body_length(
    const pavon7_gui::Headers& headers) {
    const auto text = header_value(headers, BODY_LENGTH_HEADER);
    if (!text) return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
    // from_chars would accept a leading number and stop, so the parse must also reach the text's
    // end. Text such as "12a", an empty value, a sign, or a value too large for 64 bits is
    // refused.
    if (text->empty() || ec != std::errc{} || end != text->data() + text->size()) {
        return std::unexpected(
            fmt::format("the call's {} header is not a decimal number", BODY_LENGTH_HEADER));
    }
    return length;
}

std::string body_too_large_text(std::string_view command, std::uint64_t limit,
                                std::optional<std::uint64_t> length) {
    std::string text =
        fmt::format("the call's data is too large: {} takes at most {}", command, size_text(limit));
    if (command == "qr_frame") text += ", one byte per pixel of x-width × x-height";
    if (length) text += fmt::format("; this call has {} bytes", *length);
    return text;
}

nlohmann::json bridge_body_limits() {
    auto entries = nlohmann::json::array();
    for (const auto name : COMMAND_NAMES) {
        // Empty headers make qr_frame report its 16 MiB ceiling.
        const std::uint64_t limit = call_body_limit(name, {});
        entries.push_back({name, {limit, body_too_large_text(name, limit, std::nullopt)}});
    }
    return entries;
}

std::string body_longer_than_declared_text(std::uint64_t declared) {
    return fmt::format("the call's data is longer than the {} bytes it declared", declared);
}

}  // namespace pavon7_shell
