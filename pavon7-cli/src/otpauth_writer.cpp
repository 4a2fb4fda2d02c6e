/*
 * Builds the otpauth URI under which a seed is registered with a service. The issuer and account
 * are percent-encoded byte by byte into the label, the seed goes in as base32, and the algorithm,
 * digit count and period, 60 or 30 seconds, come from the profile settings.
 */
#include "otpauth_writer.hpp"

#include <fmt/format.h>

#include "pavon7/base32.hpp"

namespace pavon7::cli {
namespace {

// The unreserved URI characters plus '@', so an account given as an email address keeps its '@'.
bool stays_unencoded(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '@';
}

}  // namespace

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (stays_unencoded(c)) {
            out += ch;
        } else {
            // A space becomes %20, and a two-byte UTF-8 character such as 'é' becomes %C3%A9.
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string build_otpauth_uri(ByteView seed, std::string_view issuer, std::string_view account,
                              Algorithm algorithm, std::uint8_t digits, bool step60) {
    const std::string label = issuer.empty()
                                  ? percent_encode(account)
                                  : percent_encode(issuer) + ":" + percent_encode(account);
    std::string secret = encode_base32(seed);
    std::string uri =
        fmt::format("otpauth://totp/{}?secret={}&algorithm={}&digits={}&period={}", label, secret,
                    algorithm == Algorithm::Sha256 ? "SHA256" : "SHA1", digits, step60 ? 60 : 30);
    // Only the temporary base32 copy is wiped; the returned URI still holds the secret.
    wipe(secret);
    if (!issuer.empty()) uri += "&issuer=" + percent_encode(issuer);
    return uri;
}

}  // namespace pavon7::cli
