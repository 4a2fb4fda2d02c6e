/*
 * Implements the emulated token. process parses each command APDU and checks injected faults, then
 * dispatch routes it. Plain commands (class 80) go straight to their handlers; secured ones (class
 * 84) first pass a session-key check and a MAC check. Persistent state (serial, clock, profiles,
 * PIN, key hash, attempt counter, pending confirmation) and volatile state (challenge, session
 * key, waiting GET RESPONSE data) share one mutex. Each public method that touches state locks it,
 * and the private helpers assume it is held. Secrets are overwritten with OPENSSL_cleanse before
 * their storage is cleared or replaced.
 */
#include "pavon7/emu/emulated_token.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "pavon7/profile.hpp"

namespace pavon7::emu {
namespace {

constexpr std::uint16_t SW_OK = 0x9000;
constexpr std::uint16_t SW_WRONG_LENGTH = 0x6700;
constexpr std::uint16_t SW_AUTH_REQUIRED = 0x6982;
constexpr std::uint16_t SW_BLOCKED = 0x6983;
constexpr std::uint16_t SW_CONDITIONS = 0x6985;
constexpr std::uint16_t SW_BAD_MAC = 0x6988;
constexpr std::uint16_t SW_BAD_DATA = 0x6A80;
constexpr std::uint16_t SW_BAD_P1P2 = 0x6A86;
constexpr std::uint16_t SW_BAD_INS = 0x6D00;
constexpr std::uint16_t SW_BAD_CLA = 0x6E00;
// Answered when the random generator fails to produce a challenge.
constexpr std::uint16_t SW_UNKNOWN = 0x6F00;

// SM4 block and key size, and also the length of the stored key hash.
constexpr std::size_t BLOCK = 16;
// The MAC is the first 4 bytes of the last CBC block and is appended to every secured command.
constexpr std::size_t MAC_LENGTH = 4;
// Highest profile index; profiles run from 0 to 9.
constexpr std::uint8_t PROFILE_LIMIT = 9;

constexpr std::uint8_t INS_GET_INFO = 0x41;
constexpr std::uint8_t INS_GET_CHALLENGE = 0x4B;
constexpr std::uint8_t INS_EXTERNAL_AUTH = 0xCE;
constexpr std::uint8_t INS_FACTORY_RESET = 0x56;
constexpr std::uint8_t INS_GET_RESPONSE = 0xC0;
constexpr std::uint8_t INS_CONFIGURE = 0xD4;
constexpr std::uint8_t INS_SET_PIN = 0xE0;
constexpr std::uint8_t INS_SET_SEED = 0xC5;
constexpr std::uint8_t INS_SET_TITLE = 0xD5;
constexpr std::uint8_t INS_SET_KEY = 0xD7;

constexpr std::string_view DEFAULT_SERIAL = "8266586100471193";

ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Overwrites the contents before clearing, so a dropped secret leaves the buffer empty rather than
// holding old bytes.
void cleanse(Bytes& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void cleanse(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// The 20-byte SHA-1 digest is cut to its first 16 bytes to form the SM4 key, and the stack copy is
// wiped before returning. Throws if hashing fails.
Bytes sha1_key(ByteView data) {
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("emulated token: SHA-1 failed");
    }
    Bytes key(digest, digest + BLOCK);
    OPENSSL_cleanse(digest, sizeof digest);
    return key;
}

// One-shot SM4 in the given mode without padding; `data` is block aligned.
Bytes sm4(const char* mode, bool encrypt, ByteView key, ByteView data) {
    // The cipher is fetched by name ("SM4-CBC" or "SM4-ECB"), and the zero IV matters only for
    // CBC. With padding off, input that is not a multiple of 16 makes EVP_CipherFinal_ex fail,
    // which throws.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, mode, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const std::uint8_t zero_iv[BLOCK] = {};
    // One spare block of room; the result is cut to the bytes actually written.
    Bytes out(data.size() + BLOCK);
    int written = 0;
    int final_written = 0;
    const bool ok =
        cipher != nullptr && ctx != nullptr &&
        EVP_CipherInit_ex2(ctx, cipher, key.data(), zero_iv, encrypt ? 1 : 0, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &written, data.data(), static_cast<int>(data.size())) ==
            1 &&
        EVP_CipherFinal_ex(ctx, out.data() + written, &final_written) == 1;
    // Both are freed before any throw. OpenSSL's free functions accept null, which covers a failed
    // fetch or allocation.
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) throw std::runtime_error("emulated token: SM4 failed");
    out.resize(static_cast<std::size_t>(written + final_written));
    return out;
}

// The token's check of a secured command: SM4-CBC over the padded MAC input, last block.
Bytes expected_mac(ByteView key, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                   ByteView payload) {
    // The header always uses class 80, not the 84 sent on the wire. Its length byte counts the
    // payload without the MAC.
    Bytes input{0x80, ins, p1, p2, static_cast<std::uint8_t>(payload.size())};
    input.insert(input.end(), payload.begin(), payload.end());
    // Padding is 80 then zeros, added only when the input is not block aligned. A 12-byte payload
    // gives 17 bytes, padded to 32; an 11-byte payload gives exactly 16 and is left alone.
    if (input.size() % BLOCK != 0) {
        input.push_back(0x80);
        while (input.size() % BLOCK != 0) input.push_back(0x00);
    }
    Bytes chained = sm4("SM4-CBC", true, key, input);
    // Bytes 0 to 3 of the final 16-byte block.
    return Bytes(chained.end() - static_cast<std::ptrdiff_t>(BLOCK),
                 chained.end() - static_cast<std::ptrdiff_t>(BLOCK - MAC_LENGTH));
}

// Finds 80 00.. (1 to 15 bytes) at the end; returns the unpadded length.
std::optional<std::size_t> padding_start(const Bytes& plain) {
    // Walks back over at most 14 zero bytes, then requires an 80. Example: 4 data bytes, 80 and 11
    // zeros returns 4. Empty input, all zeros, or 80 followed by 15 zeros gives nullopt, so a
    // plaintext ending in a full block of padding counts as unpadded.
    std::size_t i = plain.size();
    while (i > 0 && plain.size() - i < BLOCK - 1 && plain[i - 1] == 0x00) --i;
    if (i == 0 || plain[i - 1] != 0x80 || plain.size() - (i - 1) > BLOCK - 1) return std::nullopt;
    return i - 1;
}

bool is_title(std::string_view title) {
    // Accepts 1 to 12 ASCII letters or digits; any other byte, including non-ASCII, fails.
    if (title.empty() || title.size() > 12) return false;
    return std::all_of(title.begin(), title.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// Accepts 1 to 8 ASCII digits.
bool is_pin(std::string_view pin) {
    if (pin.empty() || pin.size() > 8) return false;
    return std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The elements of a configuration TLV, validated.
struct ConfigElements {
    // Each optional is set at most once, so a repeated tag fails the parse.
    std::optional<std::uint8_t> display_timeout;
    std::optional<std::uint32_t> time;
    std::optional<std::uint8_t> pin_switch;
    // True once a tag 86 template has been parsed. Its three elements stay empty unless the
    // template names them.
    bool has_profile = false;
    std::optional<std::uint8_t> algorithm;
    std::optional<std::uint8_t> step;
    std::optional<std::uint8_t> digits;
};

// Fills an empty slot and returns false if it was already set; this is how repeated tags are
// rejected.
template <typename T>
bool set_once(std::optional<T>& slot, T value) {
    if (slot) return false;
    slot = value;
    return true;
}

// Each element is exactly tag, length 01, value; any other length, an unknown tag or a repeat
// fails. Allowed values are algorithm 1 or 2, step 30 or 60, and digits 4, 6, 8 or 10. An empty
// template also fails.
bool parse_profile_template(ByteView body, ConfigElements& out) {
    if (body.empty()) return false;
    std::size_t pos = 0;
    while (pos < body.size()) {
        if (body.size() - pos < 3 || body[pos + 1] != 1) return false;
        const std::uint8_t tag = body[pos];
        const std::uint8_t value = body[pos + 2];
        pos += 3;
        switch (tag) {
            case 0x0A:
                if ((value != 1 && value != 2) || !set_once(out.algorithm, value)) return false;
                break;
            case 0x0D:
                if ((value != 30 && value != 60) || !set_once(out.step, value)) return false;
                break;
            case 0x0B:
                if ((value != 4 && value != 6 && value != 8 && value != 10) ||
                    !set_once(out.digits, value)) {
                    return false;
                }
                break;
            default:
                return false;
        }
    }
    return true;
}

std::optional<ConfigElements> parse_config(ByteView payload) {
    // The outer tag 81's length byte must match the remaining bytes exactly: 81 03 1F 01 02
    // passes, 81 04 1F 01 02 does not.
    if (payload.size() < 2 || payload[0] != 0x81 || std::size_t{payload[1]} != payload.size() - 2) {
        return std::nullopt;
    }
    ConfigElements out;
    std::size_t pos = 2;
    // An empty 81 body carries nothing to apply and is refused.
    if (pos == payload.size()) return std::nullopt;
    while (pos < payload.size()) {
        if (payload.size() - pos < 2) return std::nullopt;
        const std::uint8_t tag = payload[pos];
        const std::size_t length = payload[pos + 1];
        pos += 2;
        // Each inner length is checked against what remains before the value is taken. A length
        // running past the end therefore fails instead of reading beyond it.
        if (payload.size() - pos < length) return std::nullopt;
        const ByteView value = payload.subspan(pos, length);
        pos += length;
        switch (tag) {
            case 0x1F:
                // Only display timeout codes 0 to 3 are accepted.
                if (length != 1 || value[0] > 3 || !set_once(out.display_timeout, value[0])) {
                    return std::nullopt;
                }
                break;
            case 0x0F: {
                if (length != 4) return std::nullopt;
                // Big-endian: 00 00 01 2C gives 300.
                const std::uint32_t time = (std::uint32_t{value[0]} << 24) |
                                           (std::uint32_t{value[1]} << 16) |
                                           (std::uint32_t{value[2]} << 8) | value[3];
                if (!set_once(out.time, time)) return std::nullopt;
                break;
            }
            case 0x2C:
                // Only 0 (remove PIN) and 1 (enable PIN) are accepted.
                if (length != 1 || value[0] > 1 || !set_once(out.pin_switch, value[0])) {
                    return std::nullopt;
                }
                break;
            case 0x86:
                // A second template is refused, just as a repeated tag is.
                if (out.has_profile || !parse_profile_template(value, out)) return std::nullopt;
                out.has_profile = true;
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace

struct EmulatedToken::Apdu {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    Bytes data;
    std::optional<std::size_t> le;  // 0 stands for 256

    // Accepts short-form APDUs only. There are three forms: 4 bytes; 5 bytes (Le only, where 00
    // means 256); or Lc, Lc data bytes and an optional Le. Lc 00 and any other total length are
    // refused. Example: 80 4B 08 00 01 00 has Lc 1 and size 6, so its data is 00 and it has no Le.
    static std::optional<Apdu> parse(ByteView bytes) {
        if (bytes.size() < 4) return std::nullopt;
        Apdu apdu{bytes[0], bytes[1], bytes[2], bytes[3], {}, std::nullopt};
        if (bytes.size() == 5) {
            apdu.le = bytes[4] == 0 ? 256 : bytes[4];
        } else if (bytes.size() > 5) {
            const std::size_t lc = bytes[4];
            if (lc == 0) return std::nullopt;
            if (bytes.size() == 6 + lc) {
                apdu.le = bytes.back() == 0 ? 256 : bytes.back();
            } else if (bytes.size() != 5 + lc) {
                return std::nullopt;
            }
            apdu.data.assign(bytes.begin() + 5,
                             bytes.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
        }
        return apdu;
    }
};

// The clock starts at the current wall-clock seconds and then follows the steady clock, so
// changing the computer's clock afterwards does not move it.
EmulatedToken::EmulatedToken()
    : serial_(DEFAULT_SERIAL.begin(), DEFAULT_SERIAL.end()),
      key_hash_(sha1_key(as_bytes(FACTORY_CUSTOMER_KEY))) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    clock_base_ =
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    clock_set_at_ = std::chrono::steady_clock::now();
}

// Wipes every secret the token holds: key hash, session key, PIN, waiting PIN and all seeds.
EmulatedToken::~EmulatedToken() {
    cleanse(key_hash_);
    cleanse(session_key_);
    cleanse(pin_);
    cleanse(pending_pin_);
    for (auto& profile : profiles_) cleanse(profile.seed);
}

Bytes EmulatedToken::atr() const {
    Bytes atr{0x3B, 0x88, 0x80, 0x01, 0x80, 0x66, 'P', 'A', 'V', 'O', 'N', '7'};
    std::uint8_t check = 0;
    // The check byte is the XOR of every byte after the leading 3B, so those bytes XORed with the
    // check byte give 0.
    for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    atr.push_back(check);
    return atr;
}

Bytes EmulatedToken::process(ByteView command) {
    std::lock_guard lock(mutex_);
    return process_locked(command);
}

Bytes EmulatedToken::process_locked(ByteView command) {
    // Each command is logged before parsing, so malformed ones also appear in commands_received.
    log_.emplace_back(command.begin(), command.end());
    const auto apdu = Apdu::parse(command);
    if (!apdu) {
        // A malformed command also closes any open GET RESPONSE chain.
        chain_open_ = false;
        return {SW_WRONG_LENGTH >> 8, SW_WRONG_LENGTH & 0xFF};
    }

    const std::string label = classify(*apdu);
    // Faults are tried in the order they were added, and the first whose INS (or, for label
    // faults, label) matches wins. Its reply goes out raw, skipping chunking, the Le check and all
    // state changes. A counted fault is removed when its count reaches zero; ALWAYS is never
    // counted down.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        const bool match = it->ins ? *it->ins == apdu->ins : it->label == label;
        if (!match) continue;
        Bytes reply = it->reply;
        if (it->times != ALWAYS && --it->times == 0) faults_.erase(it);
        return reply;
    }

    Reply reply;
    // Only GET RESPONSE with class 00 continues a chain; any other command first drops the waiting
    // data.
    if (apdu->cla == 0x00 && apdu->ins == INS_GET_RESPONSE) {
        reply = get_response(*apdu);
    } else {
        chain_open_ = false;
        cleanse(waiting_data_);
        reply = dispatch(*apdu);
        const std::size_t size = reply.data.size();
        // Checked before chunking, so Le must name the full reply length, and a 256-byte reply
        // gives 6C00. Only successful replies that carry data are refused.
        if (demand_exact_le_ && size > 0 && reply.sw == SW_OK && apdu->le != size) {
            cleanse(reply.data);
            return {0x6C, static_cast<std::uint8_t>(size & 0xFF)};
        }
        // Example: 40 bytes with chunk size 16 sends 16 bytes and 61 10. The other 24 bytes wait,
        // along with the real status for the last piece.
        if (chunk_size_ > 0 && size > chunk_size_) {
            waiting_data_.assign(reply.data.begin() + static_cast<std::ptrdiff_t>(chunk_size_),
                                 reply.data.end());
            waiting_sw_ = reply.sw;
            chain_open_ = true;
            reply.data.resize(chunk_size_);
            reply.sw = static_cast<std::uint16_t>(
                0x6100 | (std::min(waiting_data_.size(), chunk_size_) & 0xFF));
        }
    }
    // The R-APDU is the data followed by SW1 and SW2.
    Bytes out = std::move(reply.data);
    out.push_back(static_cast<std::uint8_t>(reply.sw >> 8));
    out.push_back(static_cast<std::uint8_t>(reply.sw & 0xFF));
    return out;
}

EmulatedToken::Reply EmulatedToken::dispatch(const Apdu& apdu) {
    // These five INS values need class 84 and an open session.
    const bool secured_ins = apdu.ins == INS_CONFIGURE || apdu.ins == INS_SET_PIN ||
                             apdu.ins == INS_SET_SEED || apdu.ins == INS_SET_TITLE ||
                             apdu.ins == INS_SET_KEY;
    if (apdu.cla == 0x84) {
        if (!secured_ins) return {{}, SW_BAD_INS};
        return secured(apdu);
    }
    // A secured INS sent with class 80 reaches the default case below and gets 6982. Other classes
    // get 6E00, including class 00 with any INS except GET RESPONSE.
    if (apdu.cla != 0x80) return {{}, SW_BAD_CLA};
    switch (apdu.ins) {
        case INS_GET_INFO:
            if (apdu.p1 != 0 || apdu.p2 != 0) return {{}, SW_BAD_P1P2};
            if (apdu.data != Bytes{0x02, 0x11}) return {{}, SW_BAD_DATA};
            return get_info();
        case INS_GET_CHALLENGE:
            return get_challenge(apdu);
        case INS_EXTERNAL_AUTH:
            return external_authenticate(apdu);
        case INS_FACTORY_RESET:
            return factory_reset_request(apdu);
        default:
            return {{}, secured_ins ? SW_AUTH_REQUIRED : SW_BAD_INS};
    }
}

EmulatedToken::Reply EmulatedToken::get_info() const {
    // Layout as in the header: 02 11, a length byte of serial length plus 6, the serial length,
    // the serial, then 0F 04 and the clock big-endian.
    Bytes data{0x02, 0x11, static_cast<std::uint8_t>(serial_.size() + 6),
               static_cast<std::uint8_t>(serial_.size())};
    data.insert(data.end(), serial_.begin(), serial_.end());
    const std::uint32_t now = clock_locked();
    data.insert(data.end(), {0x0F, 0x04, static_cast<std::uint8_t>(now >> 24),
                             static_cast<std::uint8_t>(now >> 16),
                             static_cast<std::uint8_t>(now >> 8), static_cast<std::uint8_t>(now)});
    // Truncation is applied last, so it can cut into the leading header bytes too.
    if (info_truncation_ && data.size() > *info_truncation_) data.resize(*info_truncation_);
    return {std::move(data), SW_OK};
}

EmulatedToken::Reply EmulatedToken::get_challenge(const Apdu& apdu) {
    // Only P1 08, P2 00 and data 00 are accepted.
    if (apdu.p1 != 0x08 || apdu.p2 != 0x00) return {{}, SW_BAD_P1P2};
    if (apdu.data != Bytes{0x00}) return {{}, SW_BAD_DATA};
    Bytes challenge(8);
    if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1) {
        return {{}, SW_UNKNOWN};
    }
    // A new challenge replaces any earlier one, so only the latest can be answered.
    challenge_ = challenge;
    return {std::move(challenge), SW_OK};
}

EmulatedToken::Reply EmulatedToken::external_authenticate(const Apdu& apdu) {
    if (apdu.p1 != 0 || apdu.p2 != 0) return {{}, SW_BAD_P1P2};
    // The order of checks matters. A blocked key answers 6983 before the length or challenge is
    // looked at. A wrong length or a missing challenge costs no attempt and leaves the challenge
    // in place.
    if (blocked_) return {{}, SW_BLOCKED};
    if (apdu.data.size() != 2 * 8) return {{}, SW_WRONG_LENGTH};
    if (!challenge_) return {{}, SW_CONDITIONS};
    // The challenge is spent here, before the comparison, so whether the key is right or wrong the
    // next try needs a fresh GET CHALLENGE.
    Bytes block = std::exchange(*challenge_, {});
    challenge_.reset();
    // The expected answer is the 8-byte challenge padded with 8 zero bytes and SM4-ECB encrypted
    // under the key hash. All 16 bytes are compared in constant time.
    block.resize(BLOCK, 0x00);
    const Bytes expected = sm4("SM4-ECB", true, key_hash_, block);
    if (CRYPTO_memcmp(expected.data(), apdu.data.data(), BLOCK) == 0) {
        attempts_left_ = MAX_KEY_ATTEMPTS;
        // The session keeps its own copy, so a later SET CUSTOMER KEY changes only the next
        // authentication.
        session_key_ = key_hash_;
        return {{}, SW_OK};
    }
    end_authentication();
    // Example: with 5 left, a wrong key gives 4 and 63C4. From 1 it gives 0, blocks the key and
    // answers 63C0.
    if (attempts_left_ > 0) --attempts_left_;
    if (attempts_left_ == 0) blocked_ = true;
    return {{}, static_cast<std::uint16_t>(0x63C0 | (attempts_left_ & 0x0F))};
}

EmulatedToken::Reply EmulatedToken::factory_reset_request(const Apdu& apdu) {
    // Needs no authentication. It only records the request, which replaces any waiting PIN change
    // and takes effect at press_zero.
    if (apdu.p1 != 0 || apdu.p2 != 0) return {{}, SW_BAD_P1P2};
    if (!apdu.data.empty()) return {{}, SW_WRONG_LENGTH};
    pending_ = Confirmation::FactoryReset;
    cleanse(pending_pin_);
    return {{}, SW_OK};
}

EmulatedToken::Reply EmulatedToken::get_response(const Apdu& apdu) {
    // Without an open chain, GET RESPONSE answers 6985.
    if (!chain_open_) return {{}, SW_CONDITIONS};
    // A missing Le counts as 256. Example: with 24 bytes waiting, chunk 16 and Le 16, this takes
    // 16 and answers 61 08. The next GET RESPONSE takes the last 8 with the stored status.
    std::size_t take = std::min(apdu.le.value_or(256), waiting_data_.size());
    if (chunk_size_ > 0) take = std::min(take, chunk_size_);
    Bytes piece(waiting_data_.begin(), waiting_data_.begin() + static_cast<std::ptrdiff_t>(take));
    waiting_data_.erase(waiting_data_.begin(),
                        waiting_data_.begin() + static_cast<std::ptrdiff_t>(take));
    if (waiting_data_.empty()) {
        chain_open_ = false;
        return {std::move(piece), waiting_sw_};
    }
    const std::size_t next =
        chunk_size_ > 0 ? std::min(waiting_data_.size(), chunk_size_) : waiting_data_.size();
    // 61 00 stands for 256 or more bytes waiting.
    return {std::move(piece),
            static_cast<std::uint16_t>(0x6100 | (std::min<std::size_t>(next, 256) & 0xFF))};
}

EmulatedToken::Reply EmulatedToken::secured(const Apdu& apdu) {
    // Authentication is checked before length or MAC, so an unauthenticated command always gets
    // 6982.
    if (session_key_.empty()) return {{}, SW_AUTH_REQUIRED};
    if (apdu.data.size() < MAC_LENGTH) return {{}, SW_WRONG_LENGTH};
    const ByteView data(apdu.data);
    // The last 4 data bytes are the MAC; everything before them is the payload the MAC covers.
    const ByteView payload = data.first(data.size() - MAC_LENGTH);
    const Bytes mac = expected_mac(session_key_, apdu.ins, apdu.p1, apdu.p2, payload);
    if (CRYPTO_memcmp(mac.data(), data.last(MAC_LENGTH).data(), MAC_LENGTH) != 0) {
        return {{}, SW_BAD_MAC};
    }
    // P1 and P2 are checked only after the MAC matches, so a bad MAC answers 6988 whatever the
    // parameters.
    switch (apdu.ins) {
        case INS_CONFIGURE:
            return configure(apdu, payload);
        case INS_SET_PIN:
            if (apdu.p1 != 0 || apdu.p2 != 0) return {{}, SW_BAD_P1P2};
            return set_pin(payload);
        case INS_SET_SEED:
            if (apdu.p1 != 1 || apdu.p2 > PROFILE_LIMIT) return {{}, SW_BAD_P1P2};
            return set_seed(apdu.p2, payload);
        case INS_SET_TITLE:
            if (apdu.p1 != 0 || apdu.p2 > PROFILE_LIMIT) return {{}, SW_BAD_P1P2};
            return set_title(apdu.p2, payload);
        // Only SET CUSTOMER KEY reaches the default, since dispatch sends only the secured INS
        // values here.
        default:
            if (apdu.p1 != 0 || apdu.p2 != 0) return {{}, SW_BAD_P1P2};
            return set_key(payload);
    }
}

EmulatedToken::Reply EmulatedToken::configure(const Apdu& apdu, ByteView payload) {
    if (apdu.p1 != 0x01) return {{}, SW_BAD_P1P2};
    // The payload is parsed before P2 is checked, so bad content answers 6A80 even when P2 is also
    // wrong. With a template, P2 must be a profile index from 0 to 9; without one, it must be 0.
    const auto elements = parse_config(payload);
    if (!elements) return {{}, SW_BAD_DATA};
    if (elements->has_profile ? apdu.p2 > PROFILE_LIMIT : apdu.p2 != 0) return {{}, SW_BAD_P1P2};

    // Nothing is applied until every element has passed, so a refused command changes nothing.
    if (elements->display_timeout) display_timeout_ = *elements->display_timeout;
    if (elements->time) {
        clock_base_ = *elements->time;
        clock_set_at_ = std::chrono::steady_clock::now();
    }
    // Switch 1 (ENABLE PIN) changes nothing here. Switch 0 queues REMOVE PIN, replacing any other
    // waiting request and wiping a waiting PIN.
    if (elements->pin_switch && *elements->pin_switch == 0) {
        pending_ = Confirmation::RemovePin;
        cleanse(pending_pin_);
    }
    if (elements->has_profile) {
        ProfileState& profile = profiles_[apdu.p2];
        if (elements->algorithm) profile.algorithm = *elements->algorithm;
        if (elements->step) profile.step_seconds = *elements->step;
        if (elements->digits) profile.digits = *elements->digits;
    }
    return {{}, SW_OK};
}

EmulatedToken::Reply EmulatedToken::set_pin(ByteView payload) {
    // Ciphertext must be one or more whole blocks; otherwise the answer is 6700, given after the
    // MAC has already passed.
    if (payload.empty() || payload.size() % BLOCK != 0) return {{}, SW_WRONG_LENGTH};
    Bytes plain = sm4("SM4-ECB", false, session_key_, payload);
    const auto end = padding_start(plain);
    // Missing padding leaves an empty string; either way the check below refuses it.
    std::string pin(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(end.value_or(0)));
    cleanse(plain);
    if (!end || !is_pin(pin)) {
        cleanse(pin);
        return {{}, SW_BAD_DATA};
    }
    // The PIN waits for press_zero. A newer SET PIN replaces an older waiting one, and the request
    // replaces any other waiting confirmation.
    cleanse(pending_pin_);
    pending_pin_ = std::move(pin);
    pending_ = Confirmation::SetPin;
    return {{}, SW_OK};
}

EmulatedToken::Reply EmulatedToken::set_seed(std::uint8_t profile, ByteView payload) {
    if (payload.empty() || payload.size() % BLOCK != 0) return {{}, SW_WRONG_LENGTH};
    Bytes plain = sm4("SM4-ECB", false, session_key_, payload);
    // Padding is stripped only if found; otherwise the whole plaintext is the seed. Example: a
    // 20-byte seed arrives as 32 bytes ending in 80 and 11 zeros and is cut back to 20.
    if (const auto end = padding_start(plain)) plain.resize(*end);
    // Seeds of 1 to 63 bytes are accepted.
    if (plain.empty() || plain.size() > 63) {
        cleanse(plain);
        return {{}, SW_BAD_DATA};
    }
    // The old seed is wiped before the new one takes its place.
    cleanse(profiles_[profile].seed);
    profiles_[profile].seed = std::move(plain);
    return {{}, SW_OK};
}

EmulatedToken::Reply EmulatedToken::set_title(std::uint8_t profile, ByteView payload) {
    if (payload.empty() || payload.size() % BLOCK != 0) return {{}, SW_WRONG_LENGTH};
    const Bytes plain = sm4("SM4-ECB", false, session_key_, payload);
    const auto end = padding_start(plain);
    // Titles must carry padding. A title without it, or one that is not 1 to 12 letters and
    // digits, gets 6A80.
    if (!end) return {{}, SW_BAD_DATA};
    std::string title(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(*end));
    if (!is_title(title)) return {{}, SW_BAD_DATA};
    profiles_[profile].title = std::move(title);
    return {{}, SW_OK};
}

EmulatedToken::Reply EmulatedToken::set_key(ByteView payload) {
    // The plaintext is 00, the 16-byte key hash, then 80 with 14 zeros. That is exactly two
    // blocks, with padding starting at byte 17.
    if (payload.size() != 2 * BLOCK) return {{}, SW_WRONG_LENGTH};
    Bytes plain = sm4("SM4-ECB", false, session_key_, payload);
    const auto end = padding_start(plain);
    if (!end || *end != 1 + BLOCK || plain[0] != 0x00) {
        cleanse(plain);
        return {{}, SW_BAD_DATA};
    }
    cleanse(key_hash_);
    // The stored value is the key hash itself. It is used from the next authentication on, while
    // the running session keeps its key.
    key_hash_.assign(plain.begin() + 1, plain.begin() + 1 + BLOCK);
    cleanse(plain);
    return {{}, SW_OK};
}

// Runs only from press_zero. Profiles, PIN, customer key, attempt counter and session go back to
// factory state; serial, clock and display timeout stay.
void EmulatedToken::apply_factory_reset() {
    for (auto& profile : profiles_) {
        cleanse(profile.seed);
        profile = ProfileState{};
    }
    pin_enabled_ = false;
    cleanse(pin_);
    cleanse(key_hash_);
    key_hash_ = sha1_key(as_bytes(FACTORY_CUSTOMER_KEY));
    attempts_left_ = MAX_KEY_ATTEMPTS;
    blocked_ = false;
    end_authentication();
}

void EmulatedToken::end_authentication() {
    cleanse(session_key_);
}

// Gives the label used to match label faults; unknown INS values get an empty label.
std::string EmulatedToken::classify(const Apdu& apdu) const {
    switch (apdu.ins) {
        case INS_GET_INFO:
            return "GET INFO";
        case INS_GET_CHALLENGE:
            return "GET CHALLENGE";
        case INS_EXTERNAL_AUTH:
            return "EXTERNAL AUTHENTICATE";
        case INS_FACTORY_RESET:
            return "FACTORY RESET";
        case INS_GET_RESPONSE:
            return "GET RESPONSE";
        case INS_SET_PIN:
            return "SET PIN";
        case INS_SET_SEED:
            return "SET SEED";
        case INS_SET_TITLE:
            return "SET TITLE";
        case INS_SET_KEY:
            return "SET CUSTOMER KEY";
        case INS_CONFIGURE:
            break;
        default:
            return {};
    }
    // The configuration commands share one header; the payload's top-level tags tell them apart.
    const ByteView data(apdu.data);
    // Treats the last 4 bytes as the MAC without checking it; shorter data is scanned whole.
    const ByteView payload =
        data.size() >= MAC_LENGTH ? data.first(data.size() - MAC_LENGTH) : data;
    bool time = false;
    bool timeout = false;
    std::optional<std::uint8_t> pin_switch;
    // Walks the top-level elements after the 81 header by their length bytes, without validating
    // them. A template (86) wins wherever it appears. Otherwise time decides first, then display
    // timeout, then the PIN switch, so a payload carrying both 0F and 2C is SET TIME.
    for (std::size_t pos = 2; pos + 1 < payload.size(); pos += std::size_t{payload[pos + 1]} + 2) {
        switch (payload[pos]) {
            case 0x86:
                return "SET CONFIG";
            case 0x0F:
                time = true;
                break;
            case 0x1F:
                timeout = true;
                break;
            case 0x2C:
                if (pos + 2 < payload.size()) pin_switch = payload[pos + 2];
                break;
            default:
                break;
        }
    }
    if (time) return "SET TIME";
    if (timeout) return "SET DISPLAY TIMEOUT";
    // A switch of 0 is REMOVE PIN; anything else is ENABLE PIN.
    if (pin_switch) return *pin_switch == 0 ? "REMOVE PIN" : "ENABLE PIN";
    return "SET CONFIG";
}

// The caller holds the mutex. Whole elapsed seconds are added to the last value set, wrapping
// modulo 2^32.
std::uint32_t EmulatedToken::clock_locked() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - clock_set_at_);
    return clock_base_ + static_cast<std::uint32_t>(elapsed.count());
}

void EmulatedToken::power_reset() {
    std::lock_guard lock(mutex_);
    // Pending confirmations and their waiting PIN are persistent and survive this.
    challenge_.reset();
    end_authentication();
    cleanse(waiting_data_);
    chain_open_ = false;
}

std::string EmulatedToken::serial() const {
    std::lock_guard lock(mutex_);
    return {serial_.begin(), serial_.end()};
}

void EmulatedToken::set_serial(std::string_view serial) {
    set_serial_bytes(as_bytes(serial));
}

void EmulatedToken::set_serial_bytes(ByteView serial) {
    std::lock_guard lock(mutex_);
    serial_.assign(serial.begin(), serial.end());
}

std::uint32_t EmulatedToken::clock() const {
    std::lock_guard lock(mutex_);
    return clock_locked();
}

void EmulatedToken::set_clock(std::uint32_t unix_seconds) {
    std::lock_guard lock(mutex_);
    clock_base_ = unix_seconds;
    clock_set_at_ = std::chrono::steady_clock::now();
}

std::uint8_t EmulatedToken::display_timeout() const {
    std::lock_guard lock(mutex_);
    return display_timeout_;
}

ProfileState EmulatedToken::profile(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return profiles_.at(index);
}

bool EmulatedToken::pin_enabled() const {
    std::lock_guard lock(mutex_);
    return pin_enabled_;
}

std::string EmulatedToken::pin() const {
    std::lock_guard lock(mutex_);
    return pin_;
}

bool EmulatedToken::customer_key_is(ByteView customer_key) const {
    // Hashed before locking; only the first 16 bytes are compared, in constant time.
    const Bytes candidate = sha1_key(customer_key);
    std::lock_guard lock(mutex_);
    return CRYPTO_memcmp(candidate.data(), key_hash_.data(), BLOCK) == 0;
}

void EmulatedToken::set_customer_key(ByteView customer_key) {
    // Becomes the key for the next authentication; an open session keeps its own copy.
    Bytes hash = sha1_key(customer_key);
    std::lock_guard lock(mutex_);
    cleanse(key_hash_);
    key_hash_ = std::move(hash);
}

std::uint8_t EmulatedToken::attempts_left() const {
    std::lock_guard lock(mutex_);
    return attempts_left_;
}

void EmulatedToken::set_attempts_left(std::uint8_t attempts) {
    std::lock_guard lock(mutex_);
    attempts_left_ = attempts;
    // Setting 0 blocks the key; any other value unblocks it.
    blocked_ = attempts == 0;
}

bool EmulatedToken::key_blocked() const {
    std::lock_guard lock(mutex_);
    return blocked_;
}

bool EmulatedToken::authenticated() const {
    std::lock_guard lock(mutex_);
    return !session_key_.empty();
}

Confirmation EmulatedToken::pending_confirmation() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

Confirmation EmulatedToken::press_zero() {
    std::lock_guard lock(mutex_);
    // The pending request is cleared first, so each press confirms at most one request, and a
    // press with nothing waiting returns None.
    const Confirmation confirmed = std::exchange(pending_, Confirmation::None);
    switch (confirmed) {
        case Confirmation::SetPin:
            cleanse(pin_);
            // The waiting PIN moves into place and PIN checking is switched on.
            pin_ = std::exchange(pending_pin_, {});
            pin_enabled_ = true;
            break;
        case Confirmation::RemovePin:
            cleanse(pin_);
            pin_enabled_ = false;
            break;
        case Confirmation::FactoryReset:
            apply_factory_reset();
            break;
        case Confirmation::None:
            break;
    }
    return confirmed;
}

std::vector<Bytes> EmulatedToken::commands_received() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can keep it while commands continue.
    return log_;
}

void EmulatedToken::clear_commands_received() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void EmulatedToken::inject_reply(std::uint8_t ins, Bytes reply, unsigned times) {
    // A count of zero adds nothing.
    if (times == 0) return;
    std::lock_guard lock(mutex_);
    faults_.push_back({ins, {}, std::move(reply), times});
}

void EmulatedToken::inject_reply(std::string_view label, Bytes reply, unsigned times) {
    if (times == 0) return;
    std::lock_guard lock(mutex_);
    faults_.push_back({std::nullopt, std::string(label), std::move(reply), times});
}

void EmulatedToken::inject_status(std::uint8_t ins, std::uint16_t sw, unsigned times) {
    // The status becomes a 2-byte reply, SW1 then SW2.
    inject_reply(ins, {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF)},
                 times);
}

void EmulatedToken::inject_status(std::string_view label, std::uint16_t sw, unsigned times) {
    inject_reply(label, {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF)},
                 times);
}

void EmulatedToken::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// Also caps each GET RESPONSE piece, whatever its Le.
void EmulatedToken::set_chunk_size(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    chunk_size_ = bytes;
}

void EmulatedToken::set_demand_exact_le(bool on) {
    std::lock_guard lock(mutex_);
    demand_exact_le_ = on;
}

void EmulatedToken::set_info_truncation(std::optional<std::size_t> bytes) {
    std::lock_guard lock(mutex_);
    info_truncation_ = bytes;
}

}  // namespace pavon7::emu
