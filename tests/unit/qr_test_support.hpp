/*
 * Helpers that locate QR picture fixtures under the test data folder and read one whole as bytes,
 * plus two expected otpauth payloads.
 */
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "pavon7/bytes.hpp"

namespace pavon7::test {

inline std::string qr_fixture_path(const std::string& name) {
    return std::string(PAVON7_TEST_DATA_DIR) + "/qr/" + name;
}

inline Bytes read_qr_fixture(const std::string& name) {
    std::ifstream in(qr_fixture_path(name), std::ios::binary);
    // A file that cannot be opened gives an empty byte vector rather than an error, because the
    // stream iterators reach their end at once.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The payload every single-code fixture holds.
inline const std::string FIXTURE_URI =
    "otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example";
inline const std::string SECOND_URI =
    "otpauth://totp/Second:bob@example.com?secret=KRSXG5CTMVRXEZLU&issuer=Second";

}  // namespace pavon7::test
