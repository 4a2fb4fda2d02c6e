#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pavon7/bytes.hpp"
#include "pavon7/profile.hpp"

namespace pavon7 {

// One importable TOTP account. Settings are present only when the source stated them; callers
// take SHA1, 6 digits and 30 seconds for whatever is absent. The secret is a seed: wipe it
// when done.
struct OtpAccount {
    Bytes secret;                        // 1 to 63 bytes
    std::optional<std::string> issuer;   // never empty when present
    std::optional<std::string> account;  // never empty when present
    std::optional<std::uint8_t> digits;  // 4, 6, 8 or 10
    std::optional<Algorithm> algorithm;
    std::optional<TimeStep> step;

    bool operator==(const OtpAccount&) const = default;
};

}  // namespace pavon7
