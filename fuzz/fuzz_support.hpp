#pragma once

// What the fuzz targets share: a check that stops the run loudly, and readers that take typed
// values from the front of the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "pavon7/bytes.hpp"

// Aborts with the failed condition, so libFuzzer (or the replay) reports the input.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace pavon7::fuzz {

// Takes values off the front of the input; past its end every read gives zeros/empties.
class InputReader {
  public:
    InputReader(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

    std::uint8_t u8() {
        if (rest_.empty()) return 0;
        const std::uint8_t value = rest_.front();
        rest_ = rest_.subspan(1);
        return value;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>((u8() << 8) | u8()); }
    std::uint32_t u32() { return (std::uint32_t{u16()} << 16) | u16(); }
    std::uint64_t u64() { return (std::uint64_t{u32()} << 32) | u32(); }
    bool flag() { return (u8() & 1) != 0; }

    // Up to `count` bytes.
    ByteView bytes(std::size_t count) {
        const std::size_t n = count < rest_.size() ? count : rest_.size();
        const ByteView taken = rest_.first(n);
        rest_ = rest_.subspan(n);
        return taken;
    }
    // A length byte, then that many bytes.
    ByteView short_bytes() { return bytes(u8()); }
    std::string_view short_text() { return as_text(short_bytes()); }
    ByteView remaining() {
        const ByteView all = rest_;
        rest_ = {};
        return all;
    }
    bool empty() const { return rest_.empty(); }

    static std::string_view as_text(ByteView bytes) {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }

  private:
    ByteView rest_;
};

// Strict UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF), written independently of
// the library so it can judge the library's output.
inline bool is_strict_utf8(std::string_view text) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07u;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (byte(i + k) & 0x3Fu);
        }
        if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000)) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        if (cp > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

}  // namespace pavon7::fuzz
