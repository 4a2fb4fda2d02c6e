#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavon7/bytes.hpp"

// A software token that answers APDUs the way the hardware does, for tests and the PC/SC
// simulator. It is written from the host's side of the protocol alone and does its own
// cryptography with OpenSSL, so a fault in the library's secure messaging cannot cancel out.
//
// Choices where the host's side of the protocol leaves the token open:
// - ATR: 3B 88 80 01, historical bytes 80 66 "PAVON7", TCK; T=1 only, so pcscd picks T=1.
// - GET INFO (80 41 00 00, data exactly 02 11) answers
//     02 11 len | L | serial (L bytes) | 0F 04 | clock (4 bytes, big-endian)
//   where len = L + 6. The serial is settable (any bytes, so foreign or zero-padded ones too).
//   The clock starts at the computer's clock and runs on in real time from the last value set.
// - GET CHALLENGE (80 4B 08 00, data 00) answers 8 fresh random bytes. The challenge is good for
//   one EXTERNAL AUTHENTICATE, which without one is refused with 6985.
// - EXTERNAL AUTHENTICATE: 16 bytes, else 6700. Right key: 9000, counter back to the maximum.
//   Wrong key: the counter drops by one and the answer is 63Cx with the attempts left; the try
//   that reaches 0 answers 63C0 and blocks the key; a blocked key answers 6983 to every try.
//   A failed try also ends an earlier authentication. MAX_KEY_ATTEMPTS = 5 at the factory.
// - Secured commands (84): unknown INS 6D00; no authentication 6982; fewer than 4 data bytes
//   6700; bad MAC 6988; bad P1/P2 6A86; ciphertext not a whole number of blocks 6700; bad
//   content (TLV, padding, PIN, title, seed length, key block) 6A80. A secured INS sent with
//   class 80 is refused with 6982. Other classes 6E00, other INS 6D00.
// - 84 D4 01 pp carries a TLV 81 len {1F 01 code | 0F 04 time | 2C 01 on/off | 86 len {0A 01
//   alg | 0D 01 step | 0B 01 digits}}; the token applies whatever elements it finds, so SET
//   CONFIG, SET TIME, SET DISPLAY TIMEOUT and ENABLE/REMOVE PIN are told apart by content.
//   Unknown or repeated tags, wrong lengths or out-of-range values: 6A80, nothing applied.
//   A profile template needs pp 0 to 9, the other elements pp 0 (else 6A86).
// - Padding of encrypted values: the host adds 80 00.. only when the length is not a multiple
//   of 16. PIN, title and key block always carry it (6A80 without). For a seed the token strips
//   a trailing 80 followed by at most 14 zero bytes and keeps the whole block otherwise, so a
//   seed of 16, 32 or 48 bytes whose own last bytes are 80 00.. would lose them. The wire form
//   cannot tell these apart; random seeds hit it with a chance of about 1 in 256.
// - PIN changes (SET PIN, REMOVE PIN) and FACTORY RESET wait for the '0' key (press_zero).
//   Only the latest request waits; it survives power_reset (the token has a battery).
//   ENABLE PIN itself changes nothing until a SET PIN is confirmed.
// - SET CUSTOMER KEY takes effect at once for the next authentication; the running session
//   keeps the key it authenticated with.
// - A fresh profile has no seed, no title, SHA1 (01), 6 digits and a 30-second step; the
//   display timeout starts at code 1 (30 s).
// - GET RESPONSE without waiting data answers 6985.

namespace pavon7::emu {

struct ProfileState {
    Bytes seed;
    std::string title;
    std::uint8_t algorithm = 1;  // as on the wire: 1 SHA1, 2 SHA256
    std::uint8_t digits = 6;
    std::uint8_t step_seconds = 30;

    bool operator==(const ProfileState&) const = default;
};

enum class Confirmation { None, SetPin, RemovePin, FactoryReset };

class EmulatedToken {
  public:
    static constexpr std::size_t PROFILE_COUNT = 10;
    static constexpr std::uint8_t MAX_KEY_ATTEMPTS = 5;
    static constexpr unsigned ALWAYS = std::numeric_limits<unsigned>::max();

    // Factory state, with the build's factory customer key.
    EmulatedToken();
    ~EmulatedToken();
    EmulatedToken(const EmulatedToken&) = delete;
    EmulatedToken& operator=(const EmulatedToken&) = delete;

    // --- The card as a reader sees it (used by the PC/SC simulator). ---
    Bytes atr() const;
    // One C-APDU in, the R-APDU (data and SW1 SW2) out.
    Bytes process(ByteView command);
    // Field lost or card reset: authentication, challenge and waiting GET RESPONSE data go.
    void power_reset();

    // --- Inspection and set-up (tests). ---
    std::string serial() const;
    void set_serial(std::string_view serial);
    void set_serial_bytes(ByteView serial);
    std::uint32_t clock() const;
    void set_clock(std::uint32_t unix_seconds);
    std::uint8_t display_timeout() const;
    ProfileState profile(std::size_t index) const;
    bool pin_enabled() const;
    std::string pin() const;
    bool customer_key_is(ByteView customer_key) const;
    void set_customer_key(ByteView customer_key);
    std::uint8_t attempts_left() const;
    void set_attempts_left(std::uint8_t attempts);
    bool key_blocked() const;
    bool authenticated() const;
    Confirmation pending_confirmation() const;
    // The user presses '0': confirms what waits. Returns what was confirmed.
    Confirmation press_zero();
    // Every C-APDU received, in order.
    std::vector<Bytes> commands_received() const;
    void clear_commands_received();

    // --- Fault injection. ---
    // Answers `reply` (raw R-APDU, may be shorter than 2 bytes) instead of processing the next
    // `times` commands with this INS, or with this label ("SET PIN", "ENABLE PIN", ...).
    void inject_reply(std::uint8_t ins, Bytes reply, unsigned times = ALWAYS);
    void inject_reply(std::string_view label, Bytes reply, unsigned times = ALWAYS);
    void inject_status(std::uint8_t ins, std::uint16_t sw, unsigned times = ALWAYS);
    void inject_status(std::string_view label, std::uint16_t sw, unsigned times = ALWAYS);
    void clear_faults();
    // Answers data longer than `bytes` in pieces: the first with 61xx, the rest via GET
    // RESPONSE. 0 switches it off.
    void set_chunk_size(std::size_t bytes);
    // Answers 6Cxx to a command whose reply carries data unless its Le names that length.
    void set_demand_exact_le(bool on);
    // Cuts GET INFO reply data to this many bytes.
    void set_info_truncation(std::optional<std::size_t> bytes);

  private:
    struct Fault {
        std::optional<std::uint8_t> ins;
        std::string label;
        Bytes reply;
        unsigned times;
    };
    struct Reply {
        Bytes data;
        std::uint16_t sw;
    };
    struct Apdu;

    Bytes process_locked(ByteView command);
    Reply dispatch(const Apdu& apdu);
    Reply get_info() const;
    Reply get_challenge(const Apdu& apdu);
    Reply external_authenticate(const Apdu& apdu);
    Reply factory_reset_request(const Apdu& apdu);
    Reply get_response(const Apdu& apdu);
    Reply secured(const Apdu& apdu);
    Reply configure(const Apdu& apdu, ByteView payload);
    Reply set_pin(ByteView payload);
    Reply set_seed(std::uint8_t profile, ByteView payload);
    Reply set_title(std::uint8_t profile, ByteView payload);
    Reply set_key(ByteView payload);
    void apply_factory_reset();
    void end_authentication();
    std::string classify(const Apdu& apdu) const;
    std::uint32_t clock_locked() const;

    mutable std::mutex mutex_;

    // Persistent state.
    Bytes serial_;
    std::uint32_t clock_base_ = 0;
    std::chrono::steady_clock::time_point clock_set_at_;
    std::uint8_t display_timeout_ = 1;
    std::array<ProfileState, PROFILE_COUNT> profiles_;
    bool pin_enabled_ = false;
    std::string pin_;
    Bytes key_hash_;  // first 16 bytes of SHA-1 of the customer key
    std::uint8_t attempts_left_ = MAX_KEY_ATTEMPTS;
    bool blocked_ = false;
    Confirmation pending_ = Confirmation::None;
    std::string pending_pin_;

    // Volatile state.
    std::optional<Bytes> challenge_;
    Bytes session_key_;  // empty when not authenticated
    Bytes waiting_data_;
    std::uint16_t waiting_sw_ = 0x9000;
    bool chain_open_ = false;

    // Test controls.
    std::vector<Bytes> log_;
    std::vector<Fault> faults_;
    std::size_t chunk_size_ = 0;
    bool demand_exact_le_ = false;
    std::optional<std::size_t> info_truncation_;
};

}  // namespace pavon7::emu
