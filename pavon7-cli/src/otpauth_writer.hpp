#pragma once

// Writes the otpauth URI under which a generated seed is registered with a service.

#include <cstdint>
#include <string>
#include <string_view>

#include "pavon7/bytes.hpp"
#include "pavon7/profile.hpp"

namespace pavon7::cli {

// Letters, digits and "-._~@" stay; every other byte of the UTF-8 text becomes %XX.
std::string percent_encode(std::string_view text);

// "otpauth://totp/{label}?secret=..&algorithm=..&digits=..&period=..[&issuer=..]"
std::string build_otpauth_uri(ByteView seed, std::string_view issuer, std::string_view account,
                              Algorithm algorithm, std::uint8_t digits, bool step60);

}  // namespace pavon7::cli
