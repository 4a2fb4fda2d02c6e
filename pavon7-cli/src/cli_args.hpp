#pragma once

// The parse result of one command line: the global options and the one subcommand chosen,
// each with its own argument record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pavon7::cli {

struct Global {
    std::optional<std::string> reader{};
    std::uint64_t wait = 15;
    std::optional<std::string> key_hex{};
    std::optional<std::string> key_ascii{};
    bool verbose = false;
    bool json = false;
};

enum class AlgoArg { Sha1, Sha256 };

struct SeedArgs {
    std::optional<std::string> seed{};
    std::optional<std::string> seed_base32{};
    std::optional<std::string> uri{};
    std::optional<std::uint64_t> random_seed{};  // 0 when given without a count
    std::optional<std::string> qr{};             // a path: any bytes, not checked as text
    std::optional<std::uint64_t> qr_pick{};
};

struct ConfigArgs {
    std::optional<AlgoArg> algo{};
    std::optional<std::string> digits{};  // "4", "6", "8" or "10"
    std::optional<std::string> step{};    // "30" or "60"
    std::optional<std::string> sleep{};   // "15", "30", "60" or "120"
    std::optional<std::uint32_t> time{};

    bool any_given() const { return algo || digits || step || sleep || time; }
};

struct ReadersArgs {};
struct InfoArgs {};

struct ProgramArgs {
    std::uint8_t profile = 0;
    SeedArgs seed{};
    ConfigArgs config{};
    std::optional<std::string> title{};
    bool keep_config = false;
    std::string issuer = "Varnex";
    std::optional<std::string> account{};
};

struct SyncTimeArgs {
    std::optional<std::uint32_t> time{};
};

struct DisplayTimeoutArgs {
    std::string seconds{};
};

struct PinSet {
    std::string pin{};
};
struct PinRemove {};
using PinArgs = std::variant<PinSet, PinRemove>;

struct KeySet {
    std::optional<std::string> new_hex{};
    std::optional<std::string> new_ascii{};
};
struct KeyVerify {};
using KeyArgs = std::variant<KeySet, KeyVerify>;

struct ResetArgs {
    bool yes = false;
};

struct TotpArgs {
    SeedArgs seed{};
    ConfigArgs config{};
};

struct LegacyArgs {
    std::optional<std::string> seed{};
    std::optional<std::string> seedbase32{};
    std::optional<std::uint64_t> time{};
    std::optional<std::uint8_t> otpdigits{};
    std::optional<std::uint8_t> step{};
    std::optional<std::uint8_t> algo{};
    std::optional<std::uint8_t> sleep{};
    std::optional<std::uint8_t> profile{};
    bool removepin = false;
    bool factoryreset = false;
    std::optional<std::string> title{};
    std::optional<std::string> setkey{};
    std::optional<std::string> setkeyascii{};
    std::optional<std::string> pin{};
    std::optional<std::string> log{};
};

// One alternative per subcommand, in the order of the help listing and of the dispatch.
using CliCommand =
    std::variant<ReadersArgs, InfoArgs, ProgramArgs, SyncTimeArgs, DisplayTimeoutArgs, PinArgs,
                 KeyArgs, ResetArgs, TotpArgs, LegacyArgs>;

struct Cli {
    Global global;
    CliCommand command;
};

// Overwrites every key, PIN and seed text the records hold, before they are freed.
void wipe_secrets(Cli& cli) noexcept;

// The key, PIN and seed texts the records hold (views into them), empty ones left out.
std::vector<std::string_view> secret_texts(const Cli& cli);

}  // namespace pavon7::cli
