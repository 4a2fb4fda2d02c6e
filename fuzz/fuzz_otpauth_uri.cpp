// otpauth:// enrolment URIs (typed, pasted, or read from a QR code) and percent decoding.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/otpauth_uri.hpp"

using namespace pavon7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::InputReader::as_text({data, size});

    const std::string decoded = percent_decode(text);
    FUZZ_CHECK(fuzz::is_strict_utf8(decoded));
    FUZZ_CHECK(decoded.size() <= 3 * text.size());

    auto account = parse_otpauth_uri(text);
    if (!account) {
        FUZZ_CHECK(account.error().is<error::InvalidParameter>());
        FUZZ_CHECK(fuzz::is_strict_utf8(account.error().display()));
        return 0;
    }
    // What the token can take, whatever the URI said.
    FUZZ_CHECK(!account->secret.empty() && account->secret.size() <= MAX_SEED_LENGTH);
    if (account->digits) {
        const auto d = *account->digits;
        FUZZ_CHECK(d == 4 || d == 6 || d == 8 || d == 10);
    }
    for (const auto* name : {&account->issuer, &account->account}) {
        if (!*name) continue;
        FUZZ_CHECK(!(*name)->empty());
        FUZZ_CHECK(fuzz::is_strict_utf8(**name));
    }
    wipe(account->secret);
    return 0;
}
