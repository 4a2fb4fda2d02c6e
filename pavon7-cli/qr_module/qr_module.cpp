// The QR reader module: the library's image and QR decoding behind the C entry point.

#include "pavon7/bytes.hpp"
#include "pavon7/qr.hpp"
#include "qr_module_abi.hpp"

// noexcept: nothing may leave through the C interface as an exception; running out of
// memory in here ends the program as it would without the module.
extern "C" __attribute__((visibility("default"))) int pavon7_qr_read(const std::uint8_t* file,
                                                                     std::size_t size,
                                                                     Pavon7QrTextSink on_text,
                                                                     Pavon7QrTextSink on_failure,
                                                                     void* context) noexcept {
    auto texts = pavon7::decode_qr_image_bytes(pavon7::ByteView(file, size));
    if (!texts) {
        const auto* invalid = texts.error().get_if<pavon7::error::InvalidParameter>();
        const std::string reason = invalid ? invalid->reason : texts.error().display();
        on_failure(context, reason.data(), reason.size());
        return 1;
    }
    // The texts may hold seeds: the caller keeps its own copy, this one is wiped.
    for (std::string& text : *texts) {
        on_text(context, text.data(), text.size());
        pavon7::wipe(text);
    }
    return 0;
}
