#pragma once

// Turns the seed and settings options of program and totp into the seed, a suggested title
// and the complete profile settings, before any reader is touched.

#include <optional>
#include <string>

#include "cli_args.hpp"
#include "cli_error.hpp"
#include "pavon7/bytes.hpp"
#include "pavon7/otp_account.hpp"
#include "pavon7/profile.hpp"
#include "random_source.hpp"

namespace pavon7::cli {

struct ResolvedSeed {
    std::optional<Bytes> seed;
    std::optional<std::string> title;
    ProfileConfig config;
    bool random = false;

    ResolvedSeed() = default;
    ResolvedSeed(ResolvedSeed&&) = default;
    ResolvedSeed& operator=(ResolvedSeed&&) = default;
    ~ResolvedSeed();
};

// Takes the account's settings and suggested title into `resolving`; returns its secret.
Bytes apply_account(OtpAccount account, ResolvedSeed& resolving);

// The label of an account in the choice list: "issuer (name)", either one, or "Unnamed account".
std::string account_label(const OtpAccount& account);

CliValue<ResolvedSeed> resolve_seed(const SeedArgs& seed, const ConfigArgs& config,
                                    const RandomFill& random = system_random_fill);

}  // namespace pavon7::cli
