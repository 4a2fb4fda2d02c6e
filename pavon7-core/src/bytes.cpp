#include "pavon7/bytes.hpp"

#include <openssl/crypto.h>

namespace pavon7 {

std::string to_hex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::string utf8_lossy(ByteView in) {
    // Hand-written: no Debian library offers lossy decoding with the "maximal subpart" rule,
    // which decides how many U+FFFD a broken sequence becomes.
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        const std::uint8_t b = in[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t need = 0;
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            const std::uint8_t lower = k == 0 ? lo : 0x80;
            const std::uint8_t upper = k == 0 ? hi : 0xBF;
            if (j >= n || in[j] < lower || in[j] > upper) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(in.data() + i), need + 1);
        } else {
            out += kReplacement;
        }
        i = j;
    }
    return out;
}

std::string utf8_lossy(std::string_view text) {
    return utf8_lossy(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void wipe(Bytes& bytes) noexcept {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void wipe(std::string& text) noexcept {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace pavon7
