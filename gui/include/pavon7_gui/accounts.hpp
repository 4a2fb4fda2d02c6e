#pragma once

#include "pavon7/otp_account.hpp"
#include "pavon7/qr_import.hpp"
#include "pavon7_gui/results.hpp"

namespace pavon7_gui {

// The entry the page shows for an account read from a URI, an export link or a QR code.
AccountEntry to_account_entry(const pavon7::OtpAccount& account);

// Consumes the import: its accounts are wiped once converted, its notes move over.
ScanResult to_scan_result(pavon7::QrImport import);

}  // namespace pavon7_gui
