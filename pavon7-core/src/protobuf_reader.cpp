#include "pavon7/protobuf_reader.hpp"

// Hand-written: export links need only a field walker, and it must stop quietly or loudly
// exactly where the import rules say, which a general protobuf parser does not offer.
namespace pavon7 {

std::optional<std::uint64_t> read_varint(ProtobufReader& reader) {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift <= 63; shift += 7) {
        if (reader.position >= reader.payload.size()) return std::nullopt;
        const std::uint8_t b = reader.payload[reader.position++];
        value |= static_cast<std::uint64_t>(b & 0x7Fu) << shift;
        if ((b & 0x80u) == 0) return value;
    }
    return std::nullopt;
}

std::expected<std::optional<ProtobufField>, ProtobufFieldError> read_protobuf_field(
    ProtobufReader& reader) {
    if (reader.stopped || reader.position >= reader.payload.size()) return std::nullopt;
    const auto failed = [&reader](std::uint64_t number) {
        reader.stopped = true;
        return std::unexpected(ProtobufFieldError{number});
    };
    const auto key = read_varint(reader);
    if (!key) return failed(0);
    ProtobufField field;
    field.number = *key >> 3;
    switch (*key & 0x7u) {
        case 0: {
            const auto value = read_varint(reader);
            if (!value) return failed(field.number);
            field.value = *value;
            break;
        }
        case 1:
            // Fixed sizes are skipped unchecked: running past the end just ends the message.
            reader.position += 8;
            field.value = std::uint64_t{0};
            break;
        case 2: {
            const auto length = read_varint(reader);
            if (!length || *length > reader.payload.size() - reader.position) {
                return failed(field.number);
            }
            const auto size = static_cast<std::size_t>(*length);
            field.value = reader.payload.subspan(reader.position, size);
            reader.position += size;
            break;
        }
        case 5:
            reader.position += 4;
            field.value = std::uint64_t{0};
            break;
        default:
            return failed(field.number);
    }
    return field;
}

}  // namespace pavon7
