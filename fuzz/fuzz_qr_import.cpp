// What a QR code hands the import: otpauth URIs, export links (Base64 of protobuf), bare Base32.
// The first byte chooses the shape: even, the rest is up to eight QR texts split at '\n';
// odd, the rest is a protobuf payload, imported as an export link and read field by field.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "pavon7/base64.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/protobuf_reader.hpp"
#include "pavon7/qr_import.hpp"

using namespace pavon7;

namespace {

std::string base64(ByteView bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string without_padding(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    return std::string(text);
}

void check_import(const std::vector<std::string>& texts) {
    auto import = import_qr_payloads(texts);
    if (!import) {
        FUZZ_CHECK(fuzz::is_strict_utf8(import.error().display()));
        return;
    }
    FUZZ_CHECK(!import->accounts.empty() || !import->skipped.empty());
    for (auto& account : import->accounts) {
        FUZZ_CHECK(!account.secret.empty() && account.secret.size() <= MAX_SEED_LENGTH);
        if (account.digits) {
            const auto d = *account.digits;
            FUZZ_CHECK(d == 4 || d == 6 || d == 8 || d == 10);
        }
        for (const auto* name : {&account.issuer, &account.account}) {
            if (*name) FUZZ_CHECK(!(*name)->empty() && fuzz::is_strict_utf8(**name));
        }
        wipe(account.secret);
    }
    for (const auto& note : import->skipped) FUZZ_CHECK(fuzz::is_strict_utf8(note));
}

// Every field read lies inside the payload and the reader only moves forward. A fixed-size
// field cut short moves it past the end, which ends the message.
void check_protobuf(ByteView payload, int depth = 0) {
    ProtobufReader reader{payload};
    for (;;) {
        const std::size_t before = reader.position;
        auto field = read_protobuf_field(reader);
        if (!field || !*field) break;
        if (reader.position > payload.size()) {
            const auto after = read_protobuf_field(reader);
            FUZZ_CHECK(after && !*after);
            break;
        }
        FUZZ_CHECK(reader.position > before);
        if (const auto* bytes = std::get_if<ByteView>(&(*field)->value)) {
            FUZZ_CHECK(bytes->data() >= payload.data());
            FUZZ_CHECK(bytes->data() + bytes->size() <= payload.data() + payload.size());
            if (depth < 3) check_protobuf(*bytes, depth + 1);  // nested, as the accounts are
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const bool as_payload = input.flag();
    const ByteView rest = input.remaining();
    const std::string_view text = fuzz::InputReader::as_text(rest);

    if (auto decoded = decode_base64_strict(text)) {
        // Strict means canonical: the bytes encode back to the same text.
        FUZZ_CHECK(without_padding(base64(*decoded)) == without_padding(text));
    }

    if (as_payload) {
        check_protobuf(rest);
        check_import({"otpauth-migration://offline?data=" + base64(rest)});
        return 0;
    }
    std::vector<std::string> texts;
    std::size_t start = 0;
    while (texts.size() < 8 && start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        texts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    check_import(texts);
    return 0;
}
