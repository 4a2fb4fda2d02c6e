// The library's PC/SC layer over a fake service that answers from the input: the reader list,
// reader states and ATRs, choosing and connecting to a reader, exchanges with their return
// codes and lengths, and letting go of the card. Input: a reader request (a length byte and the
// text, none when empty), then the service's answers in the order they are asked for.
#include <cstddef>
#include <cstdint>

#include "fake_pcsc.hpp"
#include "fuzz_support.hpp"
#include "pavon7/commands.hpp"
#include "pavon7/readers.hpp"
#include "pavon7/session.hpp"

using namespace pavon7;

namespace {

void check_reader_list(const std::vector<ReaderInfo>& readers) {
    for (const auto& reader : readers) {
        FUZZ_CHECK(fuzz::is_strict_utf8(reader.name));
        if (reader.atr) {
            FUZZ_CHECK(reader.card_present);
            FUZZ_CHECK(!reader.atr->empty() && reader.atr->size() <= 2 * 33);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::string_view request = input.short_text();
    fuzz::use_fake_pcsc(&input);

    if (auto readers = list_readers()) check_reader_list(*readers);
    FUZZ_CHECK(fuzz::fake_pcsc_handles().open_contexts == 0);

    ConnectOptions options;
    // Both programs hand over text: the console its argument, the page a JSON string.
    if (!request.empty()) options.reader = utf8_lossy(request);
    if (auto card = connect_token(options)) {
        FUZZ_CHECK(fuzz::is_strict_utf8((*card)->reader()));
        FUZZ_CHECK((*card)->atr().size() <= 33);
        TokenSession session(std::move(*card));
        if (auto info = get_info(session.transport())) {
            FUZZ_CHECK(fuzz::is_strict_utf8(info->serial));
        }
        if (authenticate(session, Bytes{'k', 'e', 'y'})) (void)session.set_time(0x65000000);
    } else {
        FUZZ_CHECK(fuzz::is_strict_utf8(card.error().display()));
    }
    // Every card and context the layer opened is let go again.
    const auto handles = fuzz::fake_pcsc_handles();
    FUZZ_CHECK(handles.open_cards == 0);
    FUZZ_CHECK(handles.open_contexts == 0);
    fuzz::use_fake_pcsc(nullptr);
    return 0;
}
