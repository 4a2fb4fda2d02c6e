#pragma once

#include <cstdint>
#include <string_view>

namespace pavon7 {

// Sent to the token as value + 1.
enum class Algorithm : std::uint8_t { Sha1 = 0, Sha256 = 1 };

enum class TimeStep : std::uint8_t { Seconds30 = 0, Seconds60 = 1 };

// The settings of one profile as the token takes them.
struct ProfileConfig {
    std::uint32_t time = 0;            // clock to set, UNIX seconds (UTC)
    std::uint8_t digits = 6;           // 4, 6, 8 or 10
    std::uint8_t display_timeout = 0;  // code 0..3 for 15, 30, 60, 120 s
    Algorithm algorithm = Algorithm::Sha1;
    bool step60 = false;

    bool operator==(const ProfileConfig&) const = default;
};

// The configuration password a token leaves the factory with. Comes from the build setting
// PAVON7_FACTORY_CUSTOMER_KEY; never print it.
extern const std::string_view FACTORY_CUSTOMER_KEY;

}  // namespace pavon7
