#pragma once

// Seeds of whole blocks whose ending looks like padding (80, 80 00, 80 00 00), which the token
// would cut short, and a control ending 81: written through both programs, each must come back
// whole, with one zero byte more where it ends like padding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pavon7/bytes.hpp"
#include "pavon7/hex.hpp"

namespace pavon7::testbed {

struct PaddingSeedCase {
    std::size_t length;
    const char* ending;
    const char* form;  // how the seed is given: "hex", "base32", "uri" or "qr"
    bool sha256;
    bool zero_added;  // what the token keeps is the seed and one zero byte
};

// 0, 1, 2, ... then the ending, `length` bytes in all.
inline Bytes padding_seed(const PaddingSeedCase& c) {
    const Bytes ending = *parse_hex(c.ending, "ending");
    Bytes seed;
    for (std::size_t i = 0; i + ending.size() < c.length; ++i) {
        seed.push_back(static_cast<std::uint8_t>(i));
    }
    seed.insert(seed.end(), ending.begin(), ending.end());
    return seed;
}

inline std::string padding_seed_name(const PaddingSeedCase& c) {
    return std::to_string(c.length) + "-byte seed ending " + c.ending;
}

}  // namespace pavon7::testbed
