#pragma once

// How a page call travels: POST pavon7://localhost/ipc/<command> with the invoke key in a
// header, and a JSON body or raw bytes. Everything here is toolkit-free.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pavon7/bytes.hpp"
#include "pavon7_gui/shell.hpp"

namespace pavon7_shell {

inline constexpr std::string_view IPC_PATH_PREFIX = "/ipc/";
inline constexpr std::string_view INVOKE_KEY_HEADER = "x-pavon7-invoke-key";
inline constexpr std::string_view INVOKE_KEY_REFUSED =
    "this call does not carry the invoke key of this run";
inline constexpr std::string_view NOT_A_POST = "command calls must use POST";

// The command name of an IPC path (percent escapes decoded), or none for any other path.
std::optional<std::string> ipc_command(std::string_view path);

// The first value of a header, names compared without regard to ASCII case.
std::optional<std::string_view> header_value(const pavon7_gui::Headers& headers,
                                             std::string_view name);

// The call's body: a JSON value when the content type is application/json (the raw text is
// wiped after parsing, it may hold a key), else the bytes as they came, moved.
std::expected<std::variant<nlohmann::json, pavon7::Bytes>, std::string> ipc_body(
    std::optional<std::string_view> content_type, pavon7::Bytes&& body);

}  // namespace pavon7_shell
