#pragma once

// Reading the page's JSON values into plain kinds, with the error texts the page shows.
// Arguments arrive as nlohmann::json, whose objects keep their keys in byte order; the record
// readers rely on that order.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pavon7_gui {

using Json = nlohmann::json;

// A JSON reading error: its text, ready to be wrapped into an argument error.
template <typename T>
using Read = std::expected<T, std::string>;

// What was met, as the error texts name it: null, boolean `true`, integer `5`,
// floating point `2.5`, string "abc", sequence, map.
std::string describe_found(const Json& value);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view name);

Read<std::string> read_string(const Json& value);
Read<bool> read_bool(const Json& value);
Read<std::uint8_t> read_u8(const Json& value);
Read<std::uint32_t> read_u32(const Json& value);
Read<std::uint64_t> read_u64(const Json& value);

// null gives none; anything else goes to the reader.
template <typename Reader>
auto read_optional(const Json& value, Reader&& reader)
    -> Read<std::optional<typename decltype(reader(value))::value_type>> {
    if (value.is_null()) return std::nullopt;
    auto inner = reader(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional(std::move(*inner));
}

// One field of a record with named fields.
struct FieldSpec {
    std::string_view key;
    bool required;
};

// Reads a record from an object (keys in byte order, unknown keys skipped, null for an optional
// field counting as absent, the first missing required field reported) or from an array of all
// its fields in declared order. `read_field(index, value)` reads one present field and returns
// an error text or nothing; `name` is "struct Conn" and the like.
template <typename ReadField>
std::optional<std::string> read_struct(const Json& value, std::string_view name,
                                       std::span<const FieldSpec> fields, ReadField&& read_field);

// --- implementation ---

std::optional<std::size_t> field_index(std::span<const FieldSpec> fields, std::string_view key);

template <typename ReadField>
std::optional<std::string> read_struct(const Json& value, std::string_view name,
                                       std::span<const FieldSpec> fields, ReadField&& read_field) {
    if (value.is_object()) {
        std::vector<bool> present(fields.size(), false);
        for (const auto& [key, member] : value.items()) {
            const auto index = field_index(fields, key);
            if (!index) continue;
            present[*index] = true;
            if (member.is_null() && !fields[*index].required) continue;
            if (auto error = read_field(*index, member)) return error;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !present[i]) return missing_field(fields[i].key);
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        const std::size_t n = value.size();
        for (std::size_t i = 0; i < n && i < fields.size(); ++i) {
            const Json& member = value[i];
            if (member.is_null() && !fields[i].required) continue;
            if (auto error = read_field(i, member)) return error;
        }
        if (n < fields.size()) {
            return invalid_length(
                n, std::string(name) + " with " + std::to_string(fields.size()) + " elements");
        }
        if (n > fields.size()) return invalid_length(n, "fewer elements in array");
        return std::nullopt;
    }
    return invalid_type(value, name);
}

}  // namespace pavon7_gui
