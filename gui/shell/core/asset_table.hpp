#pragma once

// The page's files compiled into the program: one brotli stream per file, looked up by path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pavon7_shell {

struct StoredAsset {
    std::string_view key;                   // path below ui/ with a leading "/", case-sensitive
    std::string_view content_type;          // as sent to the webview
    std::span<const unsigned char> stored;  // one complete brotli stream
    std::size_t served_size;                // size of the file as served
};

struct AssetTable {
    std::span<const StoredAsset> entries;
    // "'sha256-<base64>'" of the served bytes of the page script, for the page's policy.
    std::string_view script_policy_hash;
};

// The page's assets and the window icon sizes (generated at build time).
extern const AssetTable PAGE_ASSETS;
extern const AssetTable WINDOW_ICONS;

struct ServedAsset {
    std::vector<std::uint8_t> bytes;
    std::string_view content_type;
};

// Exact match of the key (no normalisation); each hit decompresses into a new buffer. A key
// not in the table, or a stream that does not decompress, gives none.
std::optional<ServedAsset> find_asset(const AssetTable& table, std::string_view key);

// One brotli stream through 4 KiB buffers; none when the stream is broken or truncated.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const unsigned char> stored);

}  // namespace pavon7_shell
