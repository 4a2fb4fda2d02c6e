// The checks and encodings every typed value passes: hex, Base32, customer keys, PINs, seeds,
// titles, algorithms, display timeouts, time steps, white space and UTF-8 repair, text shown
// on a terminal, and the code preview over whatever seed got through. The input's first 8 bytes
// are a number for the numeric checks and the code's settings; the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "pavon7/base32.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/hex.hpp"
#include "pavon7/totp.hpp"
#include "pavon7/visible_text.hpp"
#include "pavon7/white_space.hpp"

using namespace pavon7;

namespace {

// Returns true for empty text, so the callers that need something there test emptiness on their
// own.
bool all_of(std::string_view text, bool (*pred)(char)) {
    return std::ranges::all_of(text, pred);
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// ASCII letters and digits only; any byte of 0x80 or above fails, whether char is signed or not.
bool is_alnum(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A rejected text must give an error that names the field passed in; an accepted one must hold at
// most one byte per two characters and survive a round trip through to_hex.
void check_hex(std::string_view text) {
    auto bytes = parse_hex(text, "field");
    if (!bytes) {
        FUZZ_CHECK(bytes.error().display().find("field") != std::string::npos);
        return;
    }
    FUZZ_CHECK(bytes->size() <= text.size() / 2);
    auto again = parse_hex(to_hex(*bytes), "field");
    FUZZ_CHECK(again && *again == *bytes);
}

// Accepted seeds must be 20 to MAX_SEED_LENGTH bytes long, and re-encoding must give one character
// per five bits, rounded up, with no padding: 20 bytes give (160 + 4) / 5 = 32 characters, and 21
// bytes give 34.
void check_base32(std::string_view text) {
    auto seed = decode_base32(text);
    if (!seed) {
        FUZZ_CHECK(fuzz::is_strict_utf8(seed.error().display()));
        return;
    }
    FUZZ_CHECK(seed->size() >= 20 && seed->size() <= MAX_SEED_LENGTH);
    const std::string encoded = encode_base32(*seed);
    FUZZ_CHECK(encoded.size() == (seed->size() * 8 + 4) / 5);
    auto again = decode_base32(encoded);
    FUZZ_CHECK(again && *again == *seed);
    wipe(*seed);
}

// A PIN is accepted exactly when it has 1 to MAX_PIN_LENGTH ASCII digits and comes back unchanged.
// A title is accepted exactly when it has 1 to MAX_TITLE_LENGTH ASCII letters or digits. A
// suggestion must itself pass, equal the title when the text already passed, and be absent only
// when the text has no letter or digit at all.
void check_names(std::string_view text) {
    const auto pin = check_pin(text);
    FUZZ_CHECK(pin.has_value() ==
               (!text.empty() && text.size() <= MAX_PIN_LENGTH && all_of(text, is_digit)));
    if (pin) FUZZ_CHECK(*pin == text);

    const auto title = check_title(text);
    FUZZ_CHECK(title.has_value() ==
               (!text.empty() && text.size() <= MAX_TITLE_LENGTH && all_of(text, is_alnum)));
    if (const auto suggested = suggest_title(text)) {
        FUZZ_CHECK(check_title(*suggested).has_value());
        if (title) FUZZ_CHECK(*suggested == *title);
    } else {
        FUZZ_CHECK(std::ranges::none_of(text, is_alnum));
    }

    const auto key = customer_key_from_text(text);
    // Any non-empty text is taken as a customer key.
    FUZZ_CHECK(key.has_value() == !text.empty());
    if (auto hex_key = customer_key_from_hex(text)) FUZZ_CHECK(!hex_key->empty());
    if (auto seed = seed_from_hex(text)) {
        FUZZ_CHECK(!seed->empty() && seed->size() <= MAX_SEED_LENGTH);
    }
    (void)parse_algorithm(text);
}

// The repair must give strict UTF-8, leave valid text as it is, and change nothing when run a
// second time.
void check_text_repair(std::string_view text) {
    const std::string repaired = utf8_lossy(text);
    FUZZ_CHECK(fuzz::is_strict_utf8(repaired));
    if (fuzz::is_strict_utf8(text)) FUZZ_CHECK(repaired == text);
    FUZZ_CHECK(utf8_lossy(repaired) == repaired);

    const std::string_view trimmed = trim_white_space(text);
    // An empty view may point anywhere, so the check that it lies inside the text applies only
    // when something is left.
    if (!trimmed.empty()) {
        FUZZ_CHECK(trimmed.data() >= text.data() &&
                   trimmed.data() + trimmed.size() <= text.data() + text.size());
    }
    FUZZ_CHECK(trim_white_space(trimmed) == trimmed);

    // What the console shows of outside text acts on no terminal.
    const std::string shown = visible_text(text);
    FUZZ_CHECK(fuzz::is_strict_utf8(shown));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto b = static_cast<unsigned char>(shown[i]);
        // Only tab survives below 0x20, and DEL is gone as well; the next line also rules out 0xC2
        // followed by 0x80 to 0x9F, the UTF-8 form of U+0080 to U+009F.
        FUZZ_CHECK((b >= 0x20 || b == '\t') && b != 0x7F);
        FUZZ_CHECK(b != 0xC2 || static_cast<unsigned char>(shown[i + 1]) > 0x9F);
    }
    // None of these byte sequences may be left anywhere in the output.
    for (const std::string_view control :
         {"\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB",
          "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7",
          "\xE2\x81\xA8", "\xE2\x81\xA9"})
        FUZZ_CHECK(shown.find(control) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    // Eight bytes, big-endian; any that are missing read as zero, so the one-byte input 0x01 gives
    // 0x0100000000000000.
    const std::uint64_t number = input.u64();
    const std::string_view text = fuzz::InputReader::as_text(input.remaining());

    // Only the low 32 bits count here, while parse_time_step sees all 64: 0x100000000F is accepted
    // as 15 seconds, but 0x100000001E is not taken as 30.
    const auto seconds = static_cast<std::uint32_t>(number);
    const auto timeout = parse_display_timeout(seconds);
    FUZZ_CHECK(timeout.has_value() ==
               (seconds == 15 || seconds == 30 || seconds == 60 || seconds == 120));
    FUZZ_CHECK(parse_time_step(number).has_value() == (number == 30 || number == 60));

    check_hex(text);
    check_base32(text);
    check_names(text);
    check_text_repair(text);

    // The remainder runs from 0 to 10, so zero-length codes are covered too; 25 gives 3 digits.
    const auto digits = static_cast<std::uint8_t>(number % 11);
    // The seed is taken from the start of the whole input, so the eight bytes of the number are
    // part of it.
    const ByteView seed{data, std::min<std::size_t>(size, MAX_SEED_LENGTH)};
    // Bits 8 and 9 set the two flags, and the top 48 bits are the last argument.
    const std::string code =
        totp_code(seed, (number & 0x100) != 0, (number & 0x200) != 0, digits, number >> 16);
    FUZZ_CHECK(code.size() == digits && all_of(code, is_digit));
    return 0;
}
