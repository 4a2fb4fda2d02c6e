// Image files as a user picks, pastes or drops them: bytes -> decode -> QR texts, through the
// library's one entry point for image bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "pavon7/image.hpp"
#include "pavon7/qr.hpp"

using namespace pavon7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView file(data, size);
    const auto format = sniff_image_format(file.first(std::min<std::size_t>(size, 16)));

    auto texts = decode_qr_image_bytes(file);
    if (!texts) {
        FUZZ_CHECK(texts.error().is<error::InvalidParameter>());
        FUZZ_CHECK(
            texts.error().display().starts_with("invalid parameter: can't read the image: "));
        return 0;
    }
    // Only files of a decodable format get this far.
    FUZZ_CHECK(format && is_decodable(*format));
    for (auto& text : *texts) {
        FUZZ_CHECK(fuzz::is_strict_utf8(text));
        wipe(text);
    }
    return 0;
}
