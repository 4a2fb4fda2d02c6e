#pragma once

#include <string>
#include <string_view>

#include "pavon7/error.hpp"
#include "pavon7/otp_account.hpp"

namespace pavon7 {

// Reads an "otpauth://totp/LABEL?secret=...&issuer=...&digits=...&period=...&algorithm=..."
// enrolment URI. Only time-based accounts whose settings the token can hold are accepted.
Result<OtpAccount> parse_otpauth_uri(std::string_view text);

// "%XX" becomes its byte (a '%' not followed by two hex digits stays), '+' becomes a space;
// invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view bytes);

}  // namespace pavon7
