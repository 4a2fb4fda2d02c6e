#pragma once

// The console program's QR reader lives in a module of its own, loaded only when a picture is
// decoded: the QR and image libraries, and the shared C++ runtime they bring, then cost
// nothing to every other run. Its one function has a C interface, so nothing of either
// side's C++ runtime crosses between them.

#include <cstddef>
#include <cstdint>

extern "C" {

// Receives one text: a decoded payload, or the reason of a failure.
using Pavon7QrTextSink = void (*)(void* context, const char* text, std::size_t length);

// Decodes the image file held in `file` and hands each QR text to `on_text`, in detection
// order. Returns 0 then, or 1 after handing the reason the image could not be read to
// `on_failure`.
using Pavon7QrReadFunction = int (*)(const std::uint8_t* file, std::size_t size,
                                     Pavon7QrTextSink on_text, Pavon7QrTextSink on_failure,
                                     void* context);

}  // extern "C"

namespace pavon7::cli {

inline constexpr const char* QR_MODULE_FILE = "pavon7-qr-reader.so";
inline constexpr const char* QR_MODULE_ENTRY = "pavon7_qr_read";

}  // namespace pavon7::cli
