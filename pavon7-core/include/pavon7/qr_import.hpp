#pragma once

#include <span>
#include <string>
#include <vector>

#include "pavon7/error.hpp"
#include "pavon7/otp_account.hpp"

namespace pavon7 {

// What one scan of QR codes gave: the accounts the token can take and a note for each account
// it cannot.
struct QrImport {
    std::vector<OtpAccount> accounts;
    std::vector<std::string> skipped;

    bool operator==(const QrImport&) const = default;
};

// Reads QR texts (otpauth URIs, export links, bare Base32 secrets) in order. Fails with the
// latest failure only when no text gave an account or a note.
Result<QrImport> import_qr_payloads(std::span<const std::string> texts);

}  // namespace pavon7
