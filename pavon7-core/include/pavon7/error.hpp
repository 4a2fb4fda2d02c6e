/*
 * Models the token's status words and the library's single error type: a variant of small error
 * structs wrapped in TokenError, with Result and Status as std::expected aliases over it. Any
 * alternative converts implicitly into a TokenError, so callers can build one straight from an
 * error struct. Callers then branch on it with is, get_if or kind.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace pavon7 {

// The token's two-byte answer to a command: SW1 high, SW2 low.
struct StatusWord {
    std::uint16_t value = 0;

    constexpr bool operator==(const StatusWord&) const = default;
    // For 0x6A82, sw1 gives 0x6A and sw2 gives 0x82.
    constexpr std::uint8_t sw1() const { return static_cast<std::uint8_t>(value >> 8); }
    constexpr std::uint8_t sw2() const { return static_cast<std::uint8_t>(value & 0xFF); }
    // Only exactly 9000 counts as success; every other word, including any 61xx or 9xxx, does not.
    constexpr bool is_success() const { return value == 0x9000; }

    std::string meaning() const;
    // "SW {:04X} ({})"
    std::string display() const;
};

inline constexpr StatusWord SW_SUCCESS{0x9000};

// The library's one error type. Variants keep this order: the console program's exit codes
// are indexed by it.
namespace error {
struct InvalidParameter {
    std::string reason;
    bool operator==(const InvalidParameter&) const = default;
};
struct Pcsc {
    std::string text;
    bool operator==(const Pcsc&) const = default;
};
struct NoReader {
    bool operator==(const NoReader&) const = default;
};
struct ReaderNotFound {
    std::string requested;
    bool operator==(const ReaderNotFound&) const = default;
};
struct NoToken {
    bool operator==(const NoToken&) const = default;
};
struct WrongModel {
    std::string serial;
    bool operator==(const WrongModel&) const = default;
};
struct TokenRemoved {
    bool operator==(const TokenRemoved&) const = default;
};
struct NoPcscService {
    bool operator==(const NoPcscService&) const = default;
};
struct MalformedResponse {
    std::string detail;
    bool operator==(const MalformedResponse&) const = default;
};
struct WrongKey {
    std::uint8_t attempts_left = 0;
    bool operator==(const WrongKey&) const = default;
};
struct KeyBlocked {
    bool operator==(const KeyBlocked&) const = default;
};
struct NotAuthenticated {
    bool operator==(const NotAuthenticated&) const = default;
};
struct CommandFailed {
    // A string_view does not own its text, so the label must outlive the error, as the LABEL_
    // constants do.
    std::string_view label;
    StatusWord sw;
    bool operator==(const CommandFailed&) const = default;
};
}  // namespace error

class TokenError {
  public:
    using Variant =
        std::variant<error::InvalidParameter, error::Pcsc, error::NoReader, error::ReaderNotFound,
                     error::NoToken, error::WrongModel, error::TokenRemoved, error::NoPcscService,
                     error::MalformedResponse, error::WrongKey, error::KeyBlocked,
                     error::NotAuthenticated, error::CommandFailed>;

    // The constraint admits any argument the variant itself can be built from, so it works without
    // a cast and rejects unrelated types at compile time.
    template <typename T>
    requires std::is_constructible_v<Variant, T&&> TokenError(T&& v)
        : value_(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

    const Variant& value() const { return value_; }
    // This is the variant index, running from 0 for InvalidParameter to 12 for CommandFailed;
    // reordering the alternatives changes every kind value.
    std::size_t kind() const { return value_.index(); }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    std::string display() const;

    // Two errors compare equal only when they hold the same alternative with equal fields.
    bool operator==(const TokenError&) const = default;

  private:
    Variant value_;
};

template <typename T>
using Result = std::expected<T, TokenError>;
using Status = std::expected<void, TokenError>;

TokenError invalid_parameter(std::string reason);

// Maps a PC/SC return code (already seen as 32 bits) to the library's error.
TokenError map_pcsc_error(std::uint32_t code);

}  // namespace pavon7
