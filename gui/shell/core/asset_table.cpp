/*
 * Turns a table entry back into served bytes. find_asset matches the key exactly, then
 * brotli_decompress runs the entry's stream through a streaming decoder. Input is copied 4 KiB at
 * a time into a fixed buffer, and output is collected 4 KiB at a time. Any decoder error, a stream
 * that ends early, or bytes left over after the stream's end gives none.
 */
#include "asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace pavon7_shell {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const unsigned char> stored) {
    constexpr std::size_t CHUNK = 4096;
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::vector<std::uint8_t> out;
    // For typical compressed files the output is at least as large as the stored stream, so
    // reserving that size avoids the first rounds of regrowth.
    out.reserve(stored.size());
    std::array<std::uint8_t, CHUNK> in_buffer{};
    std::array<std::uint8_t, CHUNK> out_buffer{};
    std::size_t consumed = 0;
    std::size_t available_in = 0;
    const std::uint8_t* next_in = in_buffer.data();
    for (;;) {
        // A new chunk is copied only once the decoder has taken all of the last one; for example,
        // 10000 stored bytes go in as 4096, 4096 and 1808.
        if (available_in == 0 && consumed < stored.size()) {
            const std::size_t n = std::min(CHUNK, stored.size() - consumed);
            std::copy_n(stored.begin() + static_cast<std::ptrdiff_t>(consumed), n,
                        in_buffer.begin());
            consumed += n;
            available_in = n;
            next_in = in_buffer.data();
        }
        std::size_t available_out = CHUNK;
        std::uint8_t* next_out = out_buffer.data();
        const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        // Output is kept on every result, including NEEDS_MORE_OUTPUT, where the full 4 KiB buffer
        // is appended before the next round.
        out.insert(out.end(), out_buffer.data(), next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the entry is not what the build wrote.
                if (available_in != 0 || consumed != stored.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (consumed == stored.size()) return std::nullopt;  // truncated
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            default:
                return std::nullopt;
        }
    }
}

std::optional<ServedAsset> find_asset(const AssetTable& table, std::string_view key) {
    // Fourteen entries: a plain exact-match scan costs less than hashing the key.
    const auto it = std::ranges::find(table.entries, key, &StoredAsset::key);
    if (it == table.entries.end()) return std::nullopt;
    auto bytes = brotli_decompress(it->stored);
    if (!bytes) return std::nullopt;
    return ServedAsset{std::move(*bytes), it->content_type};
}

}  // namespace pavon7_shell
