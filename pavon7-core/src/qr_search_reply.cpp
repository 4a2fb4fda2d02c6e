#include "qr_search_reply.hpp"

#include "utf8_reader.hpp"

namespace pavon7::detail {
namespace {

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = read_utf8_char(text, pos);
        if (!c.valid) return false;
        pos += c.length;
    }
    return true;
}

constexpr std::size_t RECORD_HEAD = 5;

}  // namespace

void append_reply_record(Bytes& out, ReplyTag tag, std::string_view payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    out.push_back(static_cast<std::uint8_t>(tag));
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    }
    out.insert(out.end(), payload.begin(), payload.end());
}

namespace {

bool parse_into(ByteView reply, QrSearchReply& parsed) {
    std::size_t pos = 0;
    while (pos < reply.size()) {
        if (reply.size() - pos < RECORD_HEAD) return false;
        const auto tag = static_cast<ReplyTag>(reply[pos]);
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < 4; ++i) length |= std::uint32_t{reply[pos + 1 + i]} << (8 * i);
        pos += RECORD_HEAD;
        if (length > reply.size() - pos) return false;
        const std::string_view payload(reinterpret_cast<const char*>(reply.data() + pos), length);
        pos += length;
        const bool alone = parsed.texts.empty() && !parsed.refusal && !parsed.read_error;
        switch (tag) {
            case ReplyTag::Text:
                if (parsed.refusal || parsed.read_error || !is_valid_utf8(payload)) {
                    return false;
                }
                parsed.texts.emplace_back(payload);
                break;
            case ReplyTag::Refusal:
                if (!alone || payload.empty()) return false;
                parsed.refusal.emplace(payload);
                break;
            case ReplyTag::ReadError:
                if (!alone || length != 4) return false;
                parsed.read_error = static_cast<int>(std::uint32_t{std::uint8_t(payload[0])} |
                                                     std::uint32_t{std::uint8_t(payload[1])} << 8 |
                                                     std::uint32_t{std::uint8_t(payload[2])} << 16 |
                                                     std::uint32_t{std::uint8_t(payload[3])} << 24);
                if (*parsed.read_error <= 0) return false;
                break;
            case ReplyTag::End:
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
