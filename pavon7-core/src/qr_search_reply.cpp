/*
 * Builds and checks the records a search process writes on its standard output. The append
 * functions each lay down one record: a tag byte, a four-byte little-endian length and the
 * payload. parse_qr_search_reply walks those records back into a QrSearchReply and accepts only a
 * whole answer. For example, one text "ab" then End is 'T',2,0,0,0,'a','b' followed by
 * 'E',0,0,0,0, which is twelve bytes.
 */
#include "qr_search_reply.hpp"

#include "little_endian.hpp"
#include "utf8_reader.hpp"

namespace pavon7::detail {

void append_reply_record(Bytes& out, ReplyTag tag, std::string_view payload) {
    out.push_back(static_cast<std::uint8_t>(tag));
    append_le32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// The payload is the error number itself in four little-endian bytes, the only length the parser
// accepts for a read error.
void append_read_error_record(Bytes& out, int error_number) {
    out.push_back(static_cast<std::uint8_t>(ReplyTag::ReadError));
    append_le32(out, 4);
    append_le32(out, static_cast<std::uint32_t>(error_number));
}

namespace {

constexpr std::size_t RECORD_HEAD = 5;

bool parse_into(ByteView reply, QrSearchReply& parsed) {
    std::size_t pos = 0;
    while (pos < reply.size()) {
        // Fewer than five bytes left cannot hold a record's head, so a reply cut inside a head is
        // refused.
        if (reply.size() - pos < RECORD_HEAD) return false;
        const auto tag = static_cast<ReplyTag>(reply[pos]);
        const std::uint32_t length = load_le32(reply, pos + 1);
        pos += RECORD_HEAD;
        // Compared with what is left rather than with pos + length, so a length near 2^32 cannot
        // make the sum wrap.
        if (length > reply.size() - pos) return false;
        const std::string_view payload(reinterpret_cast<const char*>(reply.data() + pos), length);
        pos += length;
        // Computed before this record adds anything: true only when no earlier record was read.
        const bool alone = parsed.texts.empty() && !parsed.refusal && !parsed.read_error;
        switch (tag) {
            case ReplyTag::Text:
                if (parsed.refusal || parsed.read_error || !is_valid_utf8(payload)) {
                    return false;
                }
                parsed.texts.emplace_back(payload);
                break;
            case ReplyTag::Refusal:
                // Shown to the user as it is, as the texts are.
                if (!alone || payload.empty() || !is_valid_utf8(payload)) return false;
                parsed.refusal.emplace(payload);
                break;
            case ReplyTag::ReadError:
                if (!alone || length != 4) return false;
                // pos has already moved past the payload, so the payload starts at pos - length.
                parsed.read_error = static_cast<int>(load_le32(reply, pos - length));
                if (*parsed.read_error <= 0) return false;
                break;
            case ReplyTag::End:
                // The answer holds only if End is empty and no byte follows it.
                return length == 0 && pos == reply.size();
            default:
                return false;
        }
    }
    return false;  // cut short: no End record
}

}  // namespace

std::optional<QrSearchReply> parse_qr_search_reply(ByteView reply) {
    if (reply.size() > QR_SEARCH_REPLY_MAX) return std::nullopt;
    QrSearchReply parsed;
    if (parse_into(reply, parsed)) return parsed;
    wipe(parsed.texts);  // payloads carry seeds
    return std::nullopt;
}

}  // namespace pavon7::detail
