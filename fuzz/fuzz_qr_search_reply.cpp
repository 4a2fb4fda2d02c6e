// What a picture search process answers: a process taken over by the picture it read may
// answer anything.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "qr_search_reply.hpp"

using namespace pavon7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reply = detail::parse_qr_search_reply({data, size});
    if (!reply) return 0;
    FUZZ_CHECK(reply->texts.empty() || (!reply->refusal && !reply->read_error));
    FUZZ_CHECK(!(reply->refusal && reply->read_error));
    for (const auto& text : reply->texts) FUZZ_CHECK(fuzz::is_strict_utf8(text));
    // Shown to the user as the texts are.
    FUZZ_CHECK(!reply->refusal || fuzz::is_strict_utf8(*reply->refusal));

    // What was taken is written back the same.
    Bytes again;
    for (const auto& text : reply->texts) {
        detail::append_reply_record(again, detail::ReplyTag::Text, text);
    }
    if (reply->refusal)
        detail::append_reply_record(again, detail::ReplyTag::Refusal, *reply->refusal);
    if (!reply->read_error) {
        detail::append_reply_record(again, detail::ReplyTag::End, {});
        FUZZ_CHECK(again == Bytes(data, data + size));
    }
    wipe(reply->texts);
    return 0;
}
