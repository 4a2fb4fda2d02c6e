/*
 * Byte and text helpers shared across the library: upper-case hex for display, UTF-8 repair that
 * turns broken sequences into U+FFFD, and buffer wiping through OPENSSL_cleanse. Lossy decoding
 * runs one scanner twice, first to measure and then to fill, so the output string is allocated
 * only once.
 */
#include "pavon7/bytes.hpp"

#include <openssl/crypto.h>

namespace pavon7 {

// Two upper-case digits per byte, so {0x0A, 0xFF} gives "0AFF".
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

namespace {

// Hand-written: no Debian library offers lossy decoding with the "maximal subpart" rule,
// which decides how many U+FFFD a broken sequence becomes. Hands each valid run and each
// replacement to `emit`.
template <typename Emit>
void decode_lossy(ByteView in, Emit&& emit) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const auto run = [&in](std::size_t from, std::size_t length) {
        return std::string_view(reinterpret_cast<const char*>(in.data() + from), length);
    };
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        const std::uint8_t b = in[i];
        if (b < 0x80) {
            emit(run(i, 1));
            ++i;
            continue;
        }
        std::size_t need = 0;
        // The bounds lo and hi apply only to the first continuation byte. They reject overlong
        // forms (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and code points past U+10FFFF (F4
        // 90 and up).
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
            // Continuation bytes, C0, C1 and F5 to FF can start no sequence, so each becomes one
            // replacement.
            emit(kReplacement);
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
        // A broken sequence becomes one U+FFFD, and scanning resumes at the byte that failed,
        // which is read again as a possible start. E2 82 41 gives U+FFFD and then 'A'.
        emit(ok ? run(i, need + 1) : kReplacement);
        i = j;
    }
}

}  // namespace

std::string utf8_lossy(ByteView in) {
    // The text may be a secret: measured first, so the result never grows and leaves an
    // unwiped copy behind.
    std::size_t length = 0;
    decode_lossy(in, [&length](std::string_view piece) { length += piece.size(); });
    std::string out;
    out.reserve(length);
    decode_lossy(in, [&out](std::string_view piece) { out += piece; });
    return out;
}

std::string utf8_lossy(std::string_view text) {
    return utf8_lossy(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Does nothing for a null pointer or a zero size.
void wipe_memory(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

// Cleanses the contents and then empties the vector, which keeps its allocation.
void wipe(Bytes& bytes) noexcept {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void wipe(std::string& text) noexcept {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

void wipe(std::vector<std::string>& texts) noexcept {
    for (std::string& text : texts) wipe(text);
    texts.clear();
}

}  // namespace pavon7
