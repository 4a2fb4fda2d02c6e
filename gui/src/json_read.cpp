/*
 * Reads JSON values into typed results and builds the error texts used when a value does not fit.
 * Strings and booleans are checked by type. Unsigned integers are checked against the target's
 * range, whether they are stored signed or unsigned. describe_found names what was found, with the
 * value itself for scalars, and invalid_type, invalid_length and missing_field put such
 * descriptions into fixed message shapes.
 */
#include "pavon7_gui/json_read.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "quote.hpp"

namespace pavon7_gui {

namespace {

// Shortest text that reads back to the same double, always with a fraction or an exponent so
// that it cannot be taken for an integer.
std::string shortest_double(double x) {
    char buffer[64];
    // With no format given, to_chars writes the shortest text that parses back to the same double,
    // such as 3 for 3.0.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    if (ec != std::errc{}) return fmt::format("{}", x);
    std::string text(buffer, end);
    // Drops the plus of a positive exponent: 1e+20 becomes 1e20.
    if (const auto plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
    // The set covers a decimal point, an exponent and the letters of inf and nan, so only plain
    // integer texts get .0: 3 becomes 3.0, while 1e20 and inf stay as they are.
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
}

template <typename U>
Read<U> read_unsigned(const Json& value, std::string_view kind) {
    constexpr auto max = std::numeric_limits<U>::max();
    // The parser usually stores non-negative numbers as unsigned; the signed branch below takes
    // negative values and any value held as signed. For u8, 300 gives invalid value: integer
    // `300`, expected u8.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > max)
            return std::unexpected(
                fmt::format("invalid value: integer `{}`, expected {}", n, kind));
        return static_cast<U>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        // The sign is tested first, so the cast to uint64 never wraps a negative value: -1 is
        // rejected rather than read as a huge number.
        if (n < 0 || static_cast<std::uint64_t>(n) > max) {
            return std::unexpected(
                fmt::format("invalid value: integer `{}`, expected {}", n, kind));
        }
        return static_cast<U>(n);
    }
    // Anything else, a float included, is a type error: 1.5 read as u32 gives invalid type:
    // floating point `1.5`, expected u32.
    return std::unexpected(invalid_type(value, kind));
}

}  // namespace

std::string describe_found(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", shortest_double(value.get<double>()));
        case Json::value_t::string:
            return "string " + quote_text(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    // Discarded values fall through to this text.
    return "unit value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_found(found), expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string missing_field(std::string_view name) {
    return fmt::format("missing field `{}`", name);
}

Read<std::string> read_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Read<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Read<std::uint8_t> read_u8(const Json& value) {
    return read_unsigned<std::uint8_t>(value, "u8");
}
Read<std::uint32_t> read_u32(const Json& value) {
    return read_unsigned<std::uint32_t>(value, "u32");
}
Read<std::uint64_t> read_u64(const Json& value) {
    return read_unsigned<std::uint64_t>(value, "u64");
}

// Linear search: with duplicate keys the first index wins, and an unknown key gives nullopt.
std::optional<std::size_t> field_index(std::span<const FieldSpec> fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) return i;
    }
    return std::nullopt;
}

}  // namespace pavon7_gui
