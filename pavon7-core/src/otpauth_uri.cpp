#include "pavon7/otpauth_uri.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "ascii.hpp"
#include "pavon7/base32.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/white_space.hpp"

// Hand-written: the splitting rules (first '/', first '?', every '&', first '=', no fragment,
// keys not decoded, '+' as space everywhere) differ from what a general URI library does.
namespace pavon7 {
namespace {

constexpr std::string_view kScheme = "otpauth://";

using detail::ascii_lower;
using detail::hex_digit_value;

// An unsigned decimal number: optional '+', then one or more digits, at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // value * 10 + digit stays within max exactly when value ≤ (max − digit) / 10. With max
        // 255: 25 then 6 gives 249 / 10 = 24, so 256 fails; 25 then 5 gives 25, so 255 passes.
        // Needs max ≥ 9, as both callers give.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

TokenError fail(std::string reason) {
    return invalid_parameter(std::move(reason));
}

std::optional<std::string> non_empty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// Holds the secret text of the URI and wipes it on every path.
struct SecretText {
    std::optional<std::string> value;
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() {
        if (value) wipe(*value);
    }
    // Wipes the earlier text first, so a second secret= part leaves no unwiped copy behind.
    void replace(std::string text) {
        if (value) wipe(*value);
        value = std::move(text);
    }
};

}  // namespace

std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // A '%' needs two hex digits after it, else it is kept as is: "%41" gives 'A', while "%4"
        // at the end stays "%4". A decoded "%2B" stays '+', since only a raw '+' becomes a space.
        if (c == '%' && i + 2 < bytes.size() && hex_digit_value(bytes[i + 1]) >= 0 &&
            hex_digit_value(bytes[i + 2]) >= 0) {
            out.push_back(static_cast<char>((hex_digit_value(bytes[i + 1]) << 4) |
                                            hex_digit_value(bytes[i + 2])));
            i += 2;
        } else {
            out.push_back(c == '+' ? ' ' : c);
        }
    }
    std::string text = utf8_lossy(out);
    // The value may be a secret.
    wipe(out);
    return text;
}

Result<OtpAccount> parse_otpauth_uri(std::string_view text) {
    const std::string_view uri = trim_white_space(text);
    if (!uri.starts_with(kScheme)) return std::unexpected(fail("not an otpauth:// URI"));
    const std::string_view rest = uri.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::unexpected(fail("malformed otpauth URI"));
    const std::string_view type = rest.substr(0, slash);
    // The type is matched case-insensitively, while the scheme above is matched exactly.
    if (ascii_lower(type) != "totp") {
        return std::unexpected(fail(
            fmt::format("unsupported OTP type '{}' (only TOTP is supported)", utf8_lossy(type))));
    }

    const std::string_view after_type = rest.substr(slash + 1);
    const std::size_t question = after_type.find('?');
    // Without a '?', the whole rest is the label and the query is empty.
    const std::string_view label = after_type.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view{} : after_type.substr(question + 1);

    const std::string decoded_label = percent_decode(label);
    std::optional<std::string> label_issuer;
    std::string account_name;
    // "Acme:alice" gives issuer "Acme" and account "alice"; "a:b:c" gives issuer "a" and account
    // "b:c". The label is decoded before the split, so an encoded %3A also splits it.
    if (const std::size_t colon = decoded_label.find(':'); colon != std::string::npos) {
        label_issuer =
            std::string(trim_white_space(std::string_view(decoded_label).substr(0, colon)));
        account_name = trim_white_space(std::string_view(decoded_label).substr(colon + 1));
    } else {
        account_name = trim_white_space(decoded_label);
    }

    SecretText secret;
    std::optional<std::string> issuer_param;
    OtpAccount result;
    std::size_t pos = 0;
    // pos becomes size + 1 after the part with no '&' after it, so that last part is seen once and
    // the loop ends; an empty query yields one empty part, which is skipped. "a=1&&b=2" yields
    // "a=1", an empty part, and "b=2".
    while (pos <= query.size()) {
        const std::size_t amp = query.find('&', pos);
        const std::string_view part =
            query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        pos = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
        if (part.empty()) continue;
        const std::size_t eq = part.find('=');
        // A part with no '=' is all key, with an empty value; keys are not percent-decoded.
        const std::string key = ascii_lower(part.substr(0, eq));
        const std::string_view raw_value =
            eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);

        if (key == "secret") {
            secret.replace(percent_decode(raw_value));
        } else if (key == "issuer") {
            issuer_param = percent_decode(raw_value);
        } else if (key == "digits") {
            const auto n =
                parse_unsigned(percent_decode(raw_value), std::numeric_limits<std::uint8_t>::max());
            if (!n) return std::unexpected(fail("invalid digits in URI"));
            if (*n != 4 && *n != 6 && *n != 8 && *n != 10) {
                return std::unexpected(fail("digits must be 4, 6, 8 or 10"));
            }
            result.digits = static_cast<std::uint8_t>(*n);
        } else if (key == "period") {
            // Any 64-bit number parses; which periods are allowed is left to parse_time_step.
            const auto n = parse_unsigned(percent_decode(raw_value),
                                          std::numeric_limits<std::uint64_t>::max());
            if (!n) return std::unexpected(fail("invalid period in URI"));
            auto step = parse_time_step(*n);
            if (!step) return std::unexpected(step.error());
            result.step = *step;
        } else if (key == "algorithm") {
            const std::string value = percent_decode(raw_value);
            const auto algorithm = parse_algorithm(value);
            if (!algorithm) {
                return std::unexpected(fail(fmt::format(
                    "algorithm '{}' is not supported by the token (SHA1 or SHA256 only)", value)));
            }
            result.algorithm = *algorithm;
        }
    }

    if (!secret.value) return std::unexpected(fail("otpauth URI has no secret"));
    auto seed = decode_base32(*secret.value);
    if (!seed) return std::unexpected(seed.error());
    result.secret = std::move(*seed);

    // An issuer parameter, even an empty one, wins over the label's issuer; an empty one leaves
    // the result with no issuer.
    const std::optional<std::string>& issuer = issuer_param ? issuer_param : label_issuer;
    if (issuer) result.issuer = non_empty(*issuer);
    result.account = non_empty(account_name);
    return result;
}

}  // namespace pavon7
