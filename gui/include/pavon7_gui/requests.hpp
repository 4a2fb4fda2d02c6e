#pragma once

// The records the page sends, their readers, and their conversion into what the token library
// takes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"
#include "pavon7_gui/json_read.hpp"
#include "pavon7_gui/shell.hpp"

namespace pavon7_gui {

// The reader to use and how long to wait for a token.
struct Conn {
    std::optional<std::string> reader;
    std::optional<std::uint64_t> wait_secs;
    bool operator==(const Conn&) const = default;
};

// The customer key as the user gave it. The texts are wiped when the record goes.
struct KeyInput {
    enum class Mode { Default, Ascii, Hex };
    Mode mode = Mode::Default;
    std::string value;  // empty for Default

    KeyInput() = default;
    KeyInput(Mode m, std::string v) : mode(m), value(std::move(v)) {}
    KeyInput(const KeyInput&) = default;
    KeyInput(KeyInput&&) noexcept = default;
    KeyInput& operator=(const KeyInput&) = default;
    KeyInput& operator=(KeyInput&&) noexcept = default;
    ~KeyInput();
    bool operator==(const KeyInput&) const = default;
};

// A seed as typed or pasted.
struct SeedInput {
    enum class Format { Base32, Hex, Uri };
    Format format = Format::Base32;
    std::string value;

    SeedInput() = default;
    SeedInput(Format f, std::string v) : format(f), value(std::move(v)) {}
    SeedInput(const SeedInput&) = default;
    SeedInput(SeedInput&&) noexcept = default;
    SeedInput& operator=(const SeedInput&) = default;
    SeedInput& operator=(SeedInput&&) noexcept = default;
    ~SeedInput();
    bool operator==(const SeedInput&) const = default;
};

// The settings of one profile with the device-wide display timeout and clock; values are
// checked by the command, the reader checks JSON types and integer ranges only.
struct Settings {
    std::string algorithm;
    std::uint8_t digits = 0;
    std::uint64_t step = 0;
    std::uint32_t display_timeout = 0;
    std::optional<std::uint32_t> time;
    bool operator==(const Settings&) const = default;
};

struct SecurityRequest {
    Conn conn;
    KeyInput key;
    std::optional<std::string> pin;
    std::optional<KeyInput> new_key;

    SecurityRequest() = default;
    SecurityRequest(const SecurityRequest&) = default;
    SecurityRequest(SecurityRequest&&) noexcept = default;
    SecurityRequest& operator=(const SecurityRequest&) = default;
    SecurityRequest& operator=(SecurityRequest&&) noexcept = default;
    ~SecurityRequest();
    bool operator==(const SecurityRequest&) const = default;
};

struct ProgramRequest {
    Conn conn;
    KeyInput key;
    std::uint8_t profile = 0;
    std::optional<SeedInput> seed;
    std::optional<std::string> title;
    std::optional<Settings> settings;
    bool operator==(const ProgramRequest&) const = default;
};

Read<Conn> read_conn(const Json& value);
Read<KeyInput> read_key_input(const Json& value);
Read<SeedInput> read_seed_input(const Json& value);
// null gives none.
Read<std::optional<Settings>> read_settings(const Json& value);
Read<SecurityRequest> read_security_request_value(const Json& value);
Read<ProgramRequest> read_program_request(const Json& value);

// Customer key bytes, never empty.
pavon7::Result<pavon7::Bytes> resolve_key_input(const KeyInput& input);
// Seed bytes, 1 to 63.
pavon7::Result<pavon7::Bytes> resolve_seed_input(const SeedInput& input);

// Raw requests. Failures are plain texts: "missing {name}" for an absent header, "{name} is not
// a valid number (…)" for one that holds anything but a 32-bit decimal, "expected binary data".
Read<std::uint32_t> header_u32(const Headers& headers, std::string_view name);
// Moves the raw body out of the call: a picture body can be hundreds of MiB.
Read<pavon7::Bytes> take_body_bytes(Call& call);

// Named arguments of a call, with the argument-error texts of the framework.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// The value under `key` in the call's argument object, or the argument error text.
Read<const Json*> argument(const Call& call, std::string_view key);

// Looks `key` up and reads it; any failure comes back as the full argument error text.
template <typename Reader>
auto read_argument(const Call& call, std::string_view key, Reader&& reader)
    -> Read<typename decltype(reader(std::declval<const Json&>()))::value_type> {
    auto value = argument(call, key);
    if (!value) return std::unexpected(std::move(value.error()));
    auto read = reader(**value);
    if (!read) return std::unexpected(argument_error(call.command, key, read.error()));
    return std::move(*read);
}

// The "req" argument of the six commands that carry a SecurityRequest.
Read<SecurityRequest> read_security_request(const Call& call);

}  // namespace pavon7_gui
