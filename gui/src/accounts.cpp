/*
 * Turns parsed OTP accounts into display entries: a label from issuer and name, the secret in
 * Base32, defaults for unset settings and a suggested title; a QR import converts each account and
 * wipes its secret afterwards.
 */
#include "pavon7_gui/accounts.hpp"

#include "pavon7/base32.hpp"
#include "pavon7/checks.hpp"

namespace pavon7_gui {

namespace {

// An empty string counts as absent, so it never makes a label like " (x)".
std::optional<std::string> present(const std::optional<std::string>& text) {
    if (text && !text->empty()) return text;
    return std::nullopt;
}

}  // namespace

AccountEntry to_account_entry(const pavon7::OtpAccount& account) {
    const auto issuer = present(account.issuer);
    const auto name = present(account.account);

    AccountEntry entry;
    // Records which settings the link stated, before defaults fill in the rest.
    if (account.algorithm) entry.from_link.emplace_back("algorithm");
    if (account.digits) entry.from_link.emplace_back("digits");
    if (account.step) entry.from_link.emplace_back("step");

    if (issuer && name) {
        entry.label = *issuer + " (" + *name + ")";
    } else if (issuer) {
        entry.label = *issuer;
    } else if (name) {
        entry.label = *name;
    } else {
        entry.label = "Unnamed account";
    }

    entry.base32 = pavon7::encode_base32(account.secret);
    entry.algorithm = account.algorithm == pavon7::Algorithm::Sha256 ? "SHA256" : "SHA1";
    entry.digits = account.digits.value_or(6);
    // Any step other than 60 seconds, unset included, shows as 30.
    entry.step = account.step == pavon7::TimeStep::Seconds60 ? 60 : 30;

    if (issuer) entry.title = pavon7::suggest_title(*issuer);
    if (!entry.title && name) {
        const std::string_view full = *name;
        // Uses the part before '@', so "ann@host" gives "ann"; without '@', find returns npos and
        // substr keeps the whole name.
        entry.title = pavon7::suggest_title(full.substr(0, full.find('@')));
    }
    entry.account = name;
    return entry;
}

ScanResult to_scan_result(pavon7::QrImport import) {
    ScanResult result;
    result.entries.reserve(import.accounts.size());
    for (auto& account : import.accounts) {
        result.entries.push_back(to_account_entry(account));
        pavon7::wipe(account.secret);
    }
    result.skipped = std::move(import.skipped);
    return result;
}

}  // namespace pavon7_gui
