#include "pavon7_gui/requests.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace pavon7_gui {

KeyInput::~KeyInput() {
    pavon7::wipe(value);
}
SeedInput::~SeedInput() {
    pavon7::wipe(value);
}
SecurityRequest::~SecurityRequest() {
    if (pin) pavon7::wipe(*pin);
}

namespace {

// An adjacently tagged choice: the tag under one key, the content under "value".
struct TaggedSpec {
    std::string_view tag_key;
    std::string_view name;  // "adjacently tagged enum KeyInput"
    std::span<const std::string_view> variants;
    std::optional<std::size_t> unit_variant;  // takes no content
    std::string_view unit_name;               // "KeyInput::Default"
};

constexpr std::string_view CONTENT_KEY = "value";

std::string unknown_variant(std::string_view text, std::span<const std::string_view> variants) {
    std::string expected;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += fmt::format("`{}`", variants[i]);
    }
    return fmt::format("unknown variant `{}`, expected one of {}", text, expected);
}

Read<std::size_t> variant_by_name(std::string_view text, const TaggedSpec& spec) {
    for (std::size_t i = 0; i < spec.variants.size(); ++i) {
        if (spec.variants[i] == text) return i;
    }
    return std::unexpected(unknown_variant(text, spec.variants));
}

// The tag as an object member: a variant name, or a map holding only that name with null.
Read<std::size_t> read_tag_member(const Json& value, const TaggedSpec& spec) {
    if (value.is_string()) return variant_by_name(value.get_ref<const std::string&>(), spec);
    if (value.is_object()) {
        if (value.size() != 1)
            return std::unexpected("invalid value: map, expected map with a single key");
        for (const auto& [name, content] : value.items()) {
            auto index = variant_by_name(name, spec);
            if (!index) return index;
            if (!content.is_null()) return std::unexpected(invalid_type(content, "unit"));
            return index;
        }
    }
    return std::unexpected(invalid_type(value, "string or map"));
}

// The content for a known variant; null for a variant without content.
Read<std::string> read_content(std::size_t variant, const Json* content, const TaggedSpec& spec) {
    if (spec.unit_variant == variant) {
        if (content != nullptr && !content->is_null()) {
            return std::unexpected(
                invalid_type(*content, fmt::format("unit variant {}", spec.unit_name)));
        }
        return std::string();
    }
    if (content == nullptr) return std::unexpected(missing_field(CONTENT_KEY));
    return read_string(*content);
}

struct Tagged {
    std::size_t variant;
    std::string content;
};

Read<Tagged> read_tagged(const Json& value, const TaggedSpec& spec) {
    if (value.is_object()) {
        const auto tag = value.find(std::string(spec.tag_key));
        if (tag == value.end()) return std::unexpected(missing_field(spec.tag_key));
        auto variant = read_tag_member(*tag, spec);
        if (!variant) return std::unexpected(std::move(variant.error()));
        const auto content = value.find(std::string(CONTENT_KEY));
        auto text = read_content(*variant, content == value.end() ? nullptr : &*content, spec);
        if (!text) return std::unexpected(std::move(text.error()));
        return Tagged{*variant, std::move(*text)};
    }
    if (value.is_array()) {
        const std::size_t n = value.size();
        std::optional<std::size_t> variant;
        if (n >= 1) {
            const Json& tag = value[0];
            if (!tag.is_string()) return std::unexpected(invalid_type(tag, "variant identifier"));
            auto index = variant_by_name(tag.get_ref<const std::string&>(), spec);
            if (!index) return std::unexpected(std::move(index.error()));
            variant = *index;
        }
        if (n < 2) return std::unexpected(invalid_length(n, spec.name));
        auto text = read_content(*variant, &value[1], spec);
        if (!text) return std::unexpected(std::move(text.error()));
        if (n > 2) return std::unexpected(invalid_length(n, "fewer elements in array"));
        return Tagged{*variant, std::move(*text)};
    }
    return std::unexpected(invalid_type(value, spec.name));
}

constexpr std::array<std::string_view, 3> KEY_MODES{"default", "ascii", "hex"};
constexpr std::array<std::string_view, 3> SEED_FORMATS{"base32", "hex", "uri"};

const TaggedSpec KEY_INPUT_SPEC{"mode", "adjacently tagged enum KeyInput", KEY_MODES, 0,
                                "KeyInput::Default"};
const TaggedSpec SEED_INPUT_SPEC{"format", "adjacently tagged enum SeedInput", SEED_FORMATS,
                                 std::nullopt, ""};

// Stores a read value into a field, or hands the error text back.
template <typename T, typename U>
std::optional<std::string> store(Read<T> read, U& field) {
    if (!read) return std::move(read.error());
    field = std::move(*read);
    return std::nullopt;
}

bool is_header_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '\t' || (byte >= 0x20 && byte <= 0x7E);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

Read<Conn> read_conn(const Json& value) {
    static constexpr std::array<FieldSpec, 2> fields{{{"reader", false}, {"waitSecs", false}}};
    Conn conn;
    auto error = read_struct(value, "struct Conn", fields,
                             [&](std::size_t i, const Json& member) -> std::optional<std::string> {
                                 if (i == 0) return store(read_string(member), conn.reader);
                                 return store(read_u64(member), conn.wait_secs);
                             });
    if (error) return std::unexpected(std::move(*error));
    return conn;
}

Read<KeyInput> read_key_input(const Json& value) {
    auto tagged = read_tagged(value, KEY_INPUT_SPEC);
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    static constexpr std::array modes{KeyInput::Mode::Default, KeyInput::Mode::Ascii,
                                      KeyInput::Mode::Hex};
    return KeyInput(modes[tagged->variant], std::move(tagged->content));
}

Read<SeedInput> read_seed_input(const Json& value) {
    auto tagged = read_tagged(value, SEED_INPUT_SPEC);
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    static constexpr std::array formats{SeedInput::Format::Base32, SeedInput::Format::Hex,
                                        SeedInput::Format::Uri};
    return SeedInput(formats[tagged->variant], std::move(tagged->content));
}

Read<std::optional<Settings>> read_settings(const Json& value) {
    if (value.is_null()) return std::nullopt;
    static constexpr std::array<FieldSpec, 5> fields{{{"algorithm", true},
                                                      {"digits", true},
                                                      {"step", true},
                                                      {"displayTimeout", true},
                                                      {"time", false}}};
    Settings settings;
    auto error = read_struct(value, "struct Settings", fields,
                             [&](std::size_t i, const Json& member) -> std::optional<std::string> {
                                 switch (i) {
                                     case 0:
                                         return store(read_string(member), settings.algorithm);
                                     case 1:
                                         return store(read_u8(member), settings.digits);
                                     case 2:
                                         return store(read_u64(member), settings.step);
                                     case 3:
                                         return store(read_u32(member), settings.display_timeout);
                                     default:
                                         return store(read_u32(member), settings.time);
                                 }
                             });
    if (error) return std::unexpected(std::move(*error));
    return std::optional(std::move(settings));
}

Read<SecurityRequest> read_security_request_value(const Json& value) {
    static constexpr std::array<FieldSpec, 4> fields{
        {{"conn", true}, {"key", true}, {"pin", false}, {"newKey", false}}};
    SecurityRequest request;
    auto error = read_struct(value, "struct SecurityRequest", fields,
                             [&](std::size_t i, const Json& member) -> std::optional<std::string> {
                                 switch (i) {
                                     case 0:
                                         return store(read_conn(member), request.conn);
                                     case 1:
                                         return store(read_key_input(member), request.key);
                                     case 2:
                                         return store(read_string(member), request.pin);
                                     default:
                                         return store(read_key_input(member), request.new_key);
                                 }
                             });
    if (error) return std::unexpected(std::move(*error));
    return request;
}

Read<ProgramRequest> read_program_request(const Json& value) {
    static constexpr std::array<FieldSpec, 6> fields{{{"conn", true},
                                                      {"key", true},
                                                      {"profile", true},
                                                      {"seed", false},
                                                      {"title", false},
                                                      {"settings", false}}};
    ProgramRequest request;
    auto error = read_struct(value, "struct ProgramRequest", fields,
                             [&](std::size_t i, const Json& member) -> std::optional<std::string> {
                                 switch (i) {
                                     case 0:
                                         return store(read_conn(member), request.conn);
                                     case 1:
                                         return store(read_key_input(member), request.key);
                                     case 2:
                                         return store(read_u8(member), request.profile);
                                     case 3:
                                         return store(read_seed_input(member), request.seed);
                                     case 4:
                                         return store(read_string(member), request.title);
                                     default:
                                         return store(read_settings(member), request.settings);
                                 }
                             });
    if (error) return std::unexpected(std::move(*error));
    return request;
}

Read<std::uint32_t> header_u32(const Headers& headers, std::string_view name) {
    const auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& header) {
        return iequals_ascii(header.first, name);
    });
    if (it == headers.end()) return std::unexpected(fmt::format("missing {}", name));
    // The value itself is not echoed: anything can be in a header.
    const auto invalid = [&] {
        return std::unexpected(
            fmt::format("{} is not a valid number (a decimal number from 0 to 4294967295)", name));
    };
    std::string_view text = it->second;
    if (!std::all_of(text.begin(), text.end(), is_header_char)) return invalid();
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return invalid();
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return invalid();
    return value;
}

Read<pavon7::Bytes> take_body_bytes(Call& call) {
    if (auto* raw = std::get_if<pavon7::Bytes>(&call.body)) return std::move(*raw);
    return std::unexpected("expected binary data");
}

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Read<const Json*> argument(const Call& call, std::string_view key) {
    const auto* json = std::get_if<Json>(&call.body);
    if (json == nullptr) {
        return std::unexpected(argument_error(
            call.command, key,
            fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload",
                call.command, key)));
    }
    if (json->is_object()) {
        const auto it = json->find(key);
        if (it != json->end()) return &*it;
    }
    return std::unexpected(argument_error(
        call.command, key, fmt::format("command {} missing required key {}", call.command, key)));
}

Read<SecurityRequest> read_security_request(const Call& call) {
    return read_argument(call, "req", read_security_request_value);
}

}  // namespace pavon7_gui
