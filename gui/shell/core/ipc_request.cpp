/*
 * Reads page calls out of scheme requests. ipc_command takes the name from an /ipc/ path and
 * decodes percent escapes, and header_value looks up a header by name in any ASCII case. ipc_body
 * picks JSON or raw bytes from the content type's media type and wipes the raw JSON text once it
 * is parsed.
 */
#include "ipc_request.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace pavon7_shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii(x) == lower_ascii(y);
           });
}

}  // namespace

std::optional<std::string> ipc_command(std::string_view path) {
    if (!path.starts_with(IPC_PATH_PREFIX)) return std::nullopt;
    path.remove_prefix(IPC_PATH_PREFIX.size());
    std::string name;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // An escape needs two hex digits after the '%'. "%41" becomes 'A', while "%zz", or "%2" at
        // the end, is kept as it stands.
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
            hex_value(path[i + 2]) >= 0) {
            // The decoded byte may be any value, including '/' or NUL, so a name is not limited to
            // path-safe characters.
            name += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
            i += 2;
        } else {
            name += path[i];
        }
    }
    return name;
}

std::optional<std::string_view> header_value(const pavon7_gui::Headers& headers,
                                             std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

std::expected<std::variant<nlohmann::json, pavon7::Bytes>, std::string> ipc_body(
    std::optional<std::string_view> content_type, pavon7::Bytes&& body) {
    std::string_view media = content_type.value_or("");
    // Parameters after ';' and the spaces around the media type are dropped, so "Application/JSON;
    // charset=utf-8" is still parsed as JSON.
    media = media.substr(0, media.find(';'));
    while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
    while (!media.empty() && media.front() == ' ') media.remove_prefix(1);
    if (!iequals(media, "application/json")) return std::move(body);
    auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    OPENSSL_cleanse(body.data(), body.size());
    // The parser's own message quotes the text it read; the text may hold a key.
    if (json.is_discarded()) return std::unexpected("the call's arguments are not valid JSON");
    return json;
}

}  // namespace pavon7_shell
