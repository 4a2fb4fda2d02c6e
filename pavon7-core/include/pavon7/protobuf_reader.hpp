#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "pavon7/bytes.hpp"

namespace pavon7 {

// A minimal, bounds-checked reader of protobuf wire format, enough for export links. Every
// length is checked against the bytes left; nothing is allocated.
struct ProtobufReader {
    ByteView payload;
    std::size_t position = 0;
    bool stopped = false;  // set by the first failure; the reader then reports the end
};

// A varint field carries its number; fixed 32/64-bit fields report the value 0; a
// length-delimited field carries its byte range within the payload.
struct ProtobufField {
    std::uint64_t number = 0;
    std::variant<std::uint64_t, ByteView> value;
};

// The field number read so far (0 when the key itself could not be read).
struct ProtobufFieldError {
    std::uint64_t number = 0;
};

// Up to 10 bytes, least significant group first; bits beyond 64 are dropped.
std::optional<std::uint64_t> read_varint(ProtobufReader& reader);

// The next field, std::nullopt at the end of the message, or the failure of a corrupted field.
std::expected<std::optional<ProtobufField>, ProtobufFieldError> read_protobuf_field(
    ProtobufReader& reader);

}  // namespace pavon7
