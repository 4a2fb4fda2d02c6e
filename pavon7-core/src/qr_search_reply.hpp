#pragma once

// What a picture search process answers on its standard output: records of a tag byte, a
// length (4 bytes, little-endian) and that many bytes, ending with an End record. Nothing in it
// is trusted: a search process may have been taken over by the picture it read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavon7/bytes.hpp"

namespace pavon7::detail {

enum class ReplyTag : std::uint8_t {
    Text = 'T',       // one decoded payload (valid UTF-8)
    Refusal = 'F',    // why the picture was refused, the whole error text
    ReadError = 'R',  // the system's error number (4 bytes) of reading the input
    End = 'E',        // empty; the last record
};

// Longest answer taken: many times what the largest QR codes a picture can hold would give.
inline constexpr std::size_t QR_SEARCH_REPLY_MAX = std::size_t{1} << 20;

struct QrSearchReply {
    std::vector<std::string> texts;
    std::optional<std::string> refusal;
    std::optional<int> read_error;
};

void append_reply_record(Bytes& out, ReplyTag tag, std::string_view payload);
void append_read_error_record(Bytes& out, int error_number);

// The answer, or nothing where the bytes are not one whole answer: a refusal or read error
// stands alone, texts are valid UTF-8, the End record comes last and nothing follows it.
std::optional<QrSearchReply> parse_qr_search_reply(ByteView reply);

}  // namespace pavon7::detail
