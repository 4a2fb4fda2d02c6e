/*
 * Builds the seed and profile settings for program and totp in a fixed order. Defaults come first.
 * Next comes the seed from the first source given (hex, Base32, otpauth URI, QR image), whose
 * account may set the algorithm, digits, step and a suggested title. The explicit settings options
 * come after and override the account's values. Last, a random seed is drawn when asked and no
 * other seed was given. ResolvedSeed owns the seed and wipes it when destroyed; the QR path also
 * wipes the decoded texts and every account secret not handed on.
 */
#include "seed_resolution.hpp"

#include <fmt/format.h>

#include <charconv>
#include <utility>
#include <vector>

#include "output.hpp"
#include "pavon7/base32.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/clock.hpp"
#include "pavon7/crypto.hpp"
#include "pavon7/otpauth_uri.hpp"
#include "pavon7/qr_import.hpp"
#include "qr_source.hpp"

namespace pavon7::cli {
namespace {

// The display-timeout code used when --sleep is not given. ProfileConfig holds this code, not the
// seconds.
constexpr std::uint8_t DEFAULT_DISPLAY_TIMEOUT_CODE = 1;  // 30 seconds

// Text that does not start with a digit, or a number too large for 32 bits, leaves 0. Trailing
// non-digits are ignored, so "30s" gives 30.
std::uint32_t number_of(const std::string& text) {
    std::uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Takes the import by value, so the guard below can wipe every secret in it. Skipped entries are
// only reported on standard error.
CliValue<OtpAccount> choose_account(QrImport import, std::optional<std::uint64_t> pick) {
    for (const std::string& note : import.skipped) write_stderr_line("[!] Skipped " + note);
    std::vector<OtpAccount>& accounts = import.accounts;
    // The seeds of the accounts not handed on are wiped, whichever way this ends.
    struct SecretsWipedOnExit {
        std::vector<OtpAccount>& accounts;
        // The chosen account is moved into the return value before this destructor runs. The
        // handed-on secret therefore leaves intact, and only the other secrets and the moved-from
        // one are wiped.
        ~SecretsWipedOnExit() {
            for (OtpAccount& account : accounts) wipe(account.secret);
        }
    } const wiped{accounts};
    const std::size_t count = accounts.size();
    if (count == 0)
        return std::unexpected(usage_error("the QR code has no account the token can use"));
    if (pick) {
        // --qr-pick counts from 1: with 3 accounts, 0 and 4 are rejected.
        if (*pick < 1 || *pick > count) {
            return std::unexpected(
                usage_error(fmt::format("--qr-pick {} is out of range (1-{})", *pick, count)));
        }
        return std::move(accounts[*pick - 1]);
    }
    // A single account needs no --qr-pick.
    if (count == 1) return std::move(accounts.front());
    // With several accounts and no pick, the run fails and lists the numbered accounts, so the
    // user can run again with the right number.
    std::vector<std::string> lines{
        fmt::format("the QR code holds {} accounts, choose one with --qr-pick N:", count)};
    for (std::size_t i = 0; i < count; ++i) {
        lines.push_back(fmt::format("  {}. {}", i + 1, account_label(accounts[i])));
    }
    return std::unexpected(error_lines(std::move(lines), 1));
}

}  // namespace

// Any ResolvedSeed that goes out of scope, including on an error return, overwrites its seed.
ResolvedSeed::~ResolvedSeed() {
    if (seed) wipe(*seed);
}

std::string account_label(const OtpAccount& account) {
    if (account.issuer && account.account)
        return fmt::format("{} ({})", *account.issuer, *account.account);
    if (account.issuer) return *account.issuer;
    if (account.account) return *account.account;
    return "Unnamed account";
}

// Fields missing from the account fall back to SHA1, 6 digits and 30 s. The title is suggested
// from the issuer. When there is no issuer or it gives no suggestion, the account name up to its
// first '@' is tried, so "user@host" is suggested from "user".
Bytes apply_account(OtpAccount account, ResolvedSeed& resolving) {
    resolving.config.algorithm = account.algorithm.value_or(Algorithm::Sha1);
    resolving.config.digits = account.digits.value_or(6);
    resolving.config.step60 = account.step.value_or(TimeStep::Seconds30) == TimeStep::Seconds60;
    std::optional<std::string> title;
    if (account.issuer) title = suggest_title(*account.issuer);
    if (!title && account.account) {
        const std::string& name = *account.account;
        title = suggest_title(std::string_view(name).substr(0, name.find('@')));
    }
    resolving.title = std::move(title);
    return std::move(account.secret);
}

CliValue<ResolvedSeed> resolve_seed(const SeedArgs& args, const ConfigArgs& config,
                                    const RandomFill& random) {
    ResolvedSeed resolved;
    // These defaults read the clock here, before any reader is touched. program reads it again
    // after authentication when it writes settings.
    resolved.config = ProfileConfig{.time = unix_now(),
                                    .digits = 6,
                                    .display_timeout = DEFAULT_DISPLAY_TIMEOUT_CODE,
                                    .algorithm = Algorithm::Sha1,
                                    .step60 = false};

    // Only the first seed source given is used, in this order.
    if (args.seed) {
        auto seed = seed_from_hex(*args.seed);
        if (!seed) return std::unexpected(to_cli_error(seed.error()));
        resolved.seed = std::move(*seed);
    } else if (args.seed_base32) {
        auto seed = decode_base32(*args.seed_base32);
        if (!seed) return std::unexpected(to_cli_error(seed.error()));
        resolved.seed = std::move(*seed);
    } else if (args.uri) {
        auto account = parse_otpauth_uri(*args.uri);
        if (!account) return std::unexpected(to_cli_error(account.error()));
        resolved.seed = apply_account(std::move(*account), resolved);
    } else if (args.qr) {
        auto texts = read_qr_texts(*args.qr);
        if (!texts) return std::unexpected(std::move(texts.error()));
        auto import = import_qr_payloads(*texts);
        // Wiped before the import result is checked, so the texts are cleared on failure too.
        wipe(*texts);  // the decoded texts carry the seeds
        if (!import) return std::unexpected(to_cli_error(import.error()));
        auto account = choose_account(std::move(*import), args.qr_pick);
        if (!account) return std::unexpected(std::move(account.error()));
        resolved.seed = apply_account(std::move(*account), resolved);
    }

    // Settings options are applied after the seed source, so they override what a URI or QR
    // account set.
    if (config.algo)
        resolved.config.algorithm =
            *config.algo == AlgoArg::Sha256 ? Algorithm::Sha256 : Algorithm::Sha1;
    if (config.digits)
        resolved.config.digits = static_cast<std::uint8_t>(number_of(*config.digits));
    if (config.step) {
        auto step = parse_time_step(number_of(*config.step));
        if (!step) return std::unexpected(to_cli_error(step.error()));
        resolved.config.step60 = *step == TimeStep::Seconds60;
    }
    if (config.sleep) {
        auto code = parse_display_timeout(number_of(*config.sleep));
        if (!code) return std::unexpected(to_cli_error(code.error()));
        resolved.config.display_timeout = *code;
    }
    // A --time of 0 keeps the current time, as program does.
    if (config.time && *config.time != 0) resolved.config.time = *config.time;

    // A random seed is drawn only when no other source gave one. Its default length depends on the
    // algorithm resolved above.
    if (!resolved.seed && args.random_seed) {
        std::uint64_t length = *args.random_seed;
        // Length 0 picks the hash size: 20 bytes for SHA1, 32 for SHA256.
        if (length == 0) length = resolved.config.algorithm == Algorithm::Sha256 ? 32 : 20;
        if (length > MAX_SEED_LENGTH) {
            // Checked before anything is drawn, so no buffer of the asked size is made.
            return std::unexpected(to_cli_error(invalid_parameter(
                fmt::format("seed is too long ({} bytes, max {})", length, MAX_SEED_LENGTH))));
        }
        // A seed ending like padding is drawn again (about 1 in 256 of 16, 32 and 48 bytes): the
        // token would keep it with a zero byte added, and this way keeps exactly what is shown.
        auto bytes = random_bytes(static_cast<std::size_t>(length), random);
        // Each rejected draw is wiped before the next. A failed draw ends the loop with its error.
        while (bytes && ends_like_padding(*bytes)) {
            wipe(*bytes);
            bytes = random_bytes(static_cast<std::size_t>(length), random);
        }
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        resolved.seed = std::move(*bytes);
        resolved.random = true;
    }
    return resolved;
}

}  // namespace pavon7::cli
