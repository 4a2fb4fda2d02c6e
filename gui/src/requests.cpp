/*
 * Reads the arguments of calls into request records: connection, key and seed inputs, settings,
 * security and program requests, numbers from headers and binary bodies. Records are read through
 * static tables handed to read_struct; each entry holds a key, a required flag and a function that
 * reads the value into one member. Key and seed inputs are adjacently tagged choices. read_tagged
 * reads them either from an object with a tag member and a value member or from a two-element
 * array. Failures come back as texts built with the json_read helpers, and the destructors wipe
 * keys, seeds and pins.
 */
#include "pavon7_gui/requests.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace pavon7_gui {

// Each destructor wipes the secret text it holds; a pin is wiped only when it is present.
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
    // Order matters: the index found here picks the enum value from the arrays in read_key_input
    // and read_seed_input.
    std::span<const std::string_view> variants;
    std::optional<std::size_t> unit_variant;  // takes no content
    std::string_view unit_name;               // "KeyInput::Default"
};

constexpr std::string_view CONTENT_KEY = "value";

// Example: unknown_variant("octal", KEY_MODES) gives unknown variant `octal`, expected one of
// `default`, `ascii`, `hex`.
std::string unknown_variant(std::string_view text, std::span<const std::string_view> variants) {
    std::string expected;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += fmt::format("`{}`", variants[i]);
    }
    return fmt::format("unknown variant `{}`, expected one of {}", text, expected);
}

// This is an exact, case-sensitive match; the index is the name's place in spec.variants.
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
        // Example: {"hex": null} gives index 2 for key modes, and {"hex": 1} fails as a type error
        // against unit. An empty map or a map with two keys fails here.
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
    // The unit variant accepts a missing or null content and yields an empty text; every other
    // variant needs a string under value.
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
        // In the object form the tag member is required and read first; a missing value member is
        // passed on to read_content as null.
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
        // The tag is checked before the length. So ["octal"] reports an unknown variant, while
        // ["default"] still fails as invalid length 1, even though default takes no content.
        if (n >= 1) {
            const Json& tag = value[0];
            if (!tag.is_string()) return std::unexpected(invalid_type(tag, "variant identifier"));
            auto index = variant_by_name(tag.get_ref<const std::string&>(), spec);
            if (!index) return std::unexpected(std::move(index.error()));
            variant = *index;
        }
        if (n < 2) return std::unexpected(invalid_length(n, spec.name));
        // n is at least 2 here, so the tag was read and variant is set.
        auto text = read_content(*variant, &value[1], spec);
        if (!text) return std::unexpected(std::move(text.error()));
        // Extra elements are reported only after the content is read: ["hex", "ab", 0] gives
        // invalid length 3, expected fewer elements in array.
        if (n > 2) return std::unexpected(invalid_length(n, "fewer elements in array"));
        return Tagged{*variant, std::move(*text)};
    }
    return std::unexpected(invalid_type(value, spec.name));
}

// These must stay in the order of the enum arrays in read_key_input and read_seed_input.
constexpr std::array<std::string_view, 3> KEY_MODES{"default", "ascii", "hex"};
constexpr std::array<std::string_view, 3> SEED_FORMATS{"base32", "hex", "uri"};

// Index 0, default, is the unit variant of key inputs; seed formats have no unit variant.
const TaggedSpec KEY_INPUT_SPEC{"mode", "adjacently tagged enum KeyInput", KEY_MODES, 0,
                                "KeyInput::Default"};
const TaggedSpec SEED_INPUT_SPEC{"format", "adjacently tagged enum SeedInput", SEED_FORMATS,
                                 std::nullopt, ""};

// The record a member pointer points into.
template <typename Member>
struct RecordOf;
// Matches a pointer to a member of Record and exposes Record, so read_into needs only the member
// pointer.
template <typename Record, typename T>
struct RecordOf<T Record::*> {
    using type = Record;
};

// One field of a record: its key, whether it must be there, and how it is read into the record.
template <typename Record>
struct Field {
    std::string_view key;
    bool required;
    // Returns nullopt on success and the error text otherwise.
    std::optional<std::string> (*read)(const Json& value, Record& record);
};

// Reads a value with `Reader` into the member, or hands the error text back.
template <auto Member, auto Reader>
std::optional<std::string> read_into(const Json& value,
                                     typename RecordOf<decltype(Member)>::type& record) {
    auto read = Reader(value);
    if (!read) return std::move(read.error());
    // The member is written only after a successful read.
    record.*Member = std::move(*read);
    return std::nullopt;
}

// Reads a record as read_struct does, each present field through its entry in the table.
template <typename Record, std::size_t N>
Read<Record> read_record(const Json& value, std::string_view name,
                         const std::array<Field<Record>, N>& fields) {
    // read_struct sees only the keys and the required flags. Its callback gets an index in the
    // same order and runs that field's reader.
    std::array<FieldSpec, N> specs;
    for (std::size_t i = 0; i < N; ++i) specs[i] = {fields[i].key, fields[i].required};
    // The record is default-constructed, so fields that are absent keep their default values.
    Record record;
    auto error = read_struct(value, name, specs, [&](std::size_t i, const Json& member) {
        return fields[i].read(member, record);
    });
    if (error) return std::unexpected(std::move(*error));
    return record;
}

bool is_header_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Accepts a tab or printable ASCII; other control bytes and every byte of 0x80 and above are
    // refused.
    return c == '\t' || (byte >= 0x20 && byte <= 0x7E);
}

// Folds only ASCII letters; other bytes must match exactly.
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
    // Each entry binds a key to a member and its reader at compile time.
    static constexpr std::array<Field<Conn>, 2> fields{{
        {"reader", false, read_into<&Conn::reader, read_string>},
        {"waitSecs", false, read_into<&Conn::wait_secs, read_u64>},
    }};
    return read_record(value, "struct Conn", fields);
}

Read<KeyInput> read_key_input(const Json& value) {
    auto tagged = read_tagged(value, KEY_INPUT_SPEC);
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    static constexpr std::array modes{KeyInput::Mode::Default, KeyInput::Mode::Ascii,
                                      KeyInput::Mode::Hex};
    // The variant index selects the mode in KEY_MODES order: 0 is default, 1 is ascii and 2 is
    // hex.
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
    // A null settings value reads as no settings rather than as an error.
    if (value.is_null()) return std::nullopt;
    static constexpr std::array<Field<Settings>, 5> fields{{
        {"algorithm", true, read_into<&Settings::algorithm, read_string>},
        {"digits", true, read_into<&Settings::digits, read_u8>},
        {"step", true, read_into<&Settings::step, read_u64>},
        {"displayTimeout", true, read_into<&Settings::display_timeout, read_u32>},
        {"time", false, read_into<&Settings::time, read_u32>},
    }};
    auto settings = read_record(value, "struct Settings", fields);
    if (!settings) return std::unexpected(std::move(settings.error()));
    return std::optional(std::move(*settings));
}

Read<SecurityRequest> read_security_request_value(const Json& value) {
    static constexpr std::array<Field<SecurityRequest>, 4> fields{{
        {"conn", true, read_into<&SecurityRequest::conn, read_conn>},
        {"key", true, read_into<&SecurityRequest::key, read_key_input>},
        {"pin", false, read_into<&SecurityRequest::pin, read_string>},
        {"newKey", false, read_into<&SecurityRequest::new_key, read_key_input>},
    }};
    return read_record(value, "struct SecurityRequest", fields);
}

Read<ProgramRequest> read_program_request(const Json& value) {
    static constexpr std::array<Field<ProgramRequest>, 6> fields{{
        {"conn", true, read_into<&ProgramRequest::conn, read_conn>},
        {"key", true, read_into<&ProgramRequest::key, read_key_input>},
        {"profile", true, read_into<&ProgramRequest::profile, read_u8>},
        {"seed", false, read_into<&ProgramRequest::seed, read_seed_input>},
        {"title", false, read_into<&ProgramRequest::title, read_string>},
        {"settings", false, read_into<&ProgramRequest::settings, read_settings>},
    }};
    return read_record(value, "struct ProgramRequest", fields);
}

Read<std::uint32_t> header_u32(const Headers& headers, std::string_view name) {
    // Header names match without regard to ASCII case, and the first match is used.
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
    // The raw value is checked before any trimming, and then one leading plus is allowed: +640
    // gives 640, while -1, 6 40 and an empty value are refused. 4294967296 passes the digit check
    // but overflows in from_chars, so it is refused too.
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
    // The bytes are moved out of the call's body; a JSON body gives the error.
    if (auto* raw = std::get_if<pavon7::Bytes>(&call.body)) return std::move(*raw);
    return std::unexpected("expected binary data");
}

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The pointer refers into the call's body and stays valid only while that body does. A body that
// is JSON but not an object gives the same missing-key error.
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
