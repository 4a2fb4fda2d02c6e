/*
 * Declares the whole command tree of the program as data. Small builders fill OptionSpec records,
 * and per-command functions collect them into CommandSpec values. build_root assembles the root
 * with its global options and every subcommand, and root_command_spec builds that tree once and
 * hands out the same instance. Some lookups search only one command's direct children
 * (find_subcommand, find_option), while others walk the whole tree depth first (is_known_name,
 * find_short_option, find_long_option). Every string_view in the tree refers to a string literal,
 * so none of them dangles.
 */
#include "command_specs.hpp"

#include <cstdint>
#include <limits>

namespace pavon7::cli {
namespace {

// Upper bounds for Number options. U64_MAX bounds a number only by what fits in 64 bits, U8_MAX by
// one byte, and U32_MAX by the 32-bit range the --time options of program and sync-time accept.
constexpr std::uint64_t U8_MAX = std::numeric_limits<std::uint8_t>::max();
constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Builds a value option of kind Text; min, max, choices, required and default_value keep their
// defaults. Designated initializers must follow the member order of OptionSpec, or the code does
// not compile.
OptionSpec text(std::string_view id, std::string_view lng, std::string_view shrt,
                std::string_view value, std::string_view help) {
    return OptionSpec{.id = id,
                      .long_name = lng,
                      .short_name = shrt,
                      .value_name = value,
                      .kind = ValueKind::Text,
                      .help = help};
}

// Builds a Number option whose value must lie in [min, max]; for example number(..., 0, 9, ...)
// accepts "0" through "9" and rejects "10".
OptionSpec number(std::string_view id, std::string_view lng, std::string_view shrt,
                  std::string_view value, std::uint64_t min, std::uint64_t max,
                  std::string_view help) {
    return OptionSpec{.id = id,
                      .long_name = lng,
                      .short_name = shrt,
                      .value_name = value,
                      .kind = ValueKind::Number,
                      .min = min,
                      .max = max,
                      .help = help};
}

// Builds a Choice option; the value must equal one entry of `choices` exactly, so "SHA1" does not
// match "sha1".
OptionSpec choice(std::string_view id, std::string_view lng, std::string_view shrt,
                  std::string_view value, std::vector<std::string_view> choices,
                  std::string_view help) {
    return OptionSpec{.id = id,
                      .long_name = lng,
                      .short_name = shrt,
                      .value_name = value,
                      .kind = ValueKind::Choice,
                      .choices = std::move(choices),
                      .help = help};
}

// Builds a Flag, which takes no value, so value_name stays empty.
OptionSpec flag(std::string_view id, std::string_view lng, std::string_view shrt,
                std::string_view help) {
    return OptionSpec{
        .id = id, .long_name = lng, .short_name = shrt, .kind = ValueKind::Flag, .help = help};
}

// Options accepted by the root, before the subcommand name. build_root declares --key and
// --key-ascii as a conflict, so only one key form can be given.
std::vector<OptionSpec> global_options() {
    OptionSpec wait = number("wait", "--wait", "-w", "SECS", 0, U64_MAX,
                             "Seconds to wait for the token to be presented to the reader");
    // default_value is text, so the number is written as a string; it is shown in help and used
    // when --wait is absent.
    wait.default_value = "15";
    return {
        text("reader", "--reader", "-r", "READER",
             "PC/SC reader to use (exact name or case-insensitive substring). Default: auto"),
        wait,
        text("key_hex", "--key", "-k", "HEX",
             "Customer key (config password) in hex. Default: factory key"),
        text("key_ascii", "--key-ascii", "-K", "TEXT",
             "Customer key (config password) as ASCII text"),
        flag("verbose", "--verbose", "-v", "Print every APDU exchanged with the token"),
        flag("json", "--json", "", "Machine-readable JSON output"),
    };
}

// Shared by program and totp so both accept the same seed sources; SEED_SOURCES then allows at
// most one of them per command.
void add_seed_args(std::vector<OptionSpec>& out) {
    out.push_back(text("seed", "--seed", "-s", "SEED", "Seed in hexadecimal (max 63 bytes)"));
    out.push_back(text("seed_base32", "--seed-base32", "-b", "SEED_BASE32",
                       "Seed in Base32 (as shown by most enrolment pages)"));
    out.push_back(text("uri", "--uri", "-u", "URI",
                       "otpauth://totp/ URI; also sets algorithm, digits, period and title "
                       "unless given explicitly"));
    // OptionalNumber lets --random-seed stand alone, in which case its value reads as 0. It has no
    // short name.
    out.push_back(OptionSpec{
        .id = "random_seed",
        .long_name = "--random-seed",
        .value_name = "BYTES",
        .kind = ValueKind::OptionalNumber,
        .min = 0,
        .max = U64_MAX,
        .help = "Generate a random seed of N bytes (default 20 for SHA1, 32 for SHA256) and "
                "print it"});
    // Path keeps the file name as the operating system gave it, so image paths that are not valid
    // UTF-8 still pass, unlike a Text option.
    out.push_back(OptionSpec{
        .id = "qr",
        .long_name = "--qr",
        .short_name = "-q",
        .value_name = "IMAGE",
        .kind = ValueKind::Path,
        .help = "Read the seed from a QR code image (enrolment QR, or a Google Authenticator "
                "export). Title, algorithm, digits and period come from the QR; missing ones "
                "default to SHA1, 6 digits, 30 s"});
    // Accepts any 64-bit value here; QR_PICK_NEEDS_QR ties it to --qr.
    out.push_back(number("qr_pick", "--qr-pick", "", "N", 0, U64_MAX,
                         "Which account to use when the QR holds several (1-based, see the list "
                         "printed without it)"));
}

// Profile settings shared by program and totp. Digits, step and sleep are Choice options over
// their decimal spellings, so "6" is accepted but "06" is not.
void add_config_args(std::vector<OptionSpec>& out) {
    out.push_back(choice("algo", "--algo", "-a", "ALGO", {"sha1", "sha256"},
                         "HMAC algorithm. Default: SHA1"));
    out.push_back(choice("digits", "--digits", "-d", "DIGITS", {"4", "6", "8", "10"},
                         "Number of OTP digits: 4, 6, 8 or 10. Default: 6"));
    out.push_back(choice("step", "--step", "-e", "STEP", {"30", "60"},
                         "Time step in seconds: 30 or 60. Default: 30"));
    out.push_back(choice("sleep", "--sleep", "-p", "SLEEP", {"15", "30", "60", "120"},
                         "Display auto-off in seconds (device-wide setting, sent with the profile "
                         "config): 15, 30, 60 or 120. Default: 30"));
    // Bounded to 32 bits, unlike the legacy --time, which allows the full 64-bit range.
    out.push_back(number("time", "--time", "-t", "TIME", 0, U32_MAX,
                         "UTC UNIX time to load into the token clock; 0 or omitted = now"));
}

// A single group of five ids: at most one seed source may appear on a command. Giving none is not
// rejected by this group.
const std::vector<std::vector<std::string_view>> SEED_SOURCES = {
    {"seed", "seed_base32", "uri", "random_seed", "qr"}};
// Reads as "qr_pick needs qr": --qr-pick given without --qr breaks this rule.
const std::vector<Conflict> QR_PICK_NEEDS_QR = {{"qr_pick", "qr"}};

// The alias lets "set" select this command from the root, because find_subcommand matches either
// name or alias.
CommandSpec program_command() {
    CommandSpec c{.name = "program",
                  .alias = "set",
                  .about =
                      "Program a profile: seed, settings (clock, algorithm, digits, step, "
                      "display timeout) and title"};
    OptionSpec profile =
        number("profile", "--profile", "-x", "PROFILE", 0, 9, "Profile number, 0-9");
    // Marks -x as mandatory; its value must be a Number from 0 to 9.
    profile.required = true;
    c.options.push_back(profile);
    add_seed_args(c.options);
    add_config_args(c.options);
    c.options.push_back(
        text("title", "--title", "-n", "TITLE", "Profile title (letters and digits, max 12)"));
    c.options.push_back(flag("keep_config", "--keep-config", "",
                             "Only write the seed (and title); keep the profile's current settings "
                             "and clock"));
    OptionSpec issuer = text("issuer", "--issuer", "", "ISSUER",
                             "Issuer for the printed otpauth URI (with --random-seed)");
    // The issuer used when --issuer is absent.
    issuer.default_value = "Varnex";
    c.options.push_back(issuer);
    c.options.push_back(text("account", "--account", "", "ACCOUNT",
                             "Account name for the printed otpauth URI (with --random-seed)"));
    c.exclusive_groups = SEED_SOURCES;
    c.needs = QR_PICK_NEEDS_QR;
    return c;
}

// Same seed and settings options and the same rules as program, but without profile, title,
// keep_config, issuer or account.
CommandSpec totp_command() {
    CommandSpec c{.name = "totp",
                  .about = "Compute the current TOTP code for a seed (offline, no reader needed)"};
    add_seed_args(c.options);
    add_config_args(c.options);
    c.exclusive_groups = SEED_SOURCES;
    c.needs = QR_PICK_NEEDS_QR;
    return c;
}

// Old-style options: settings are numeric codes (for example algo 1 or 2, sleep 1 to 4) rather
// than Choice values, and no groups, conflicts or needs are declared. The multi-letter spellings
// named in the help (-rp, -sk, -ska, -pn) are not short_name values here, so find_short_option
// does not find them.
CommandSpec legacy_command() {
    CommandSpec c{.name = "legacy",
                  .about = "Run with the original pavon7_config.py options (for existing scripts)"};
    c.options = {
        text("seed", "--seed", "-s", "SEED", "Seed in hex, max 63 bytes"),
        text("seedbase32", "--seedbase32", "-b", "SEEDBASE32", "Seed in Base32"),
        number("time", "--time", "-t", "TIME", 0, U64_MAX, "UNIX time; 0 = current time"),
        number("otpdigits", "--otpdigits", "-d", "OTPDIGITS", 0, U8_MAX,
               "OTP digits: 4, 6, 8 or 10 (default 6)"),
        number("step", "--step", "-e", "STEP", 1, 2, "Time step: 1=30s, 2=60s"),
        number("algo", "--algo", "-a", "ALGO", 1, 2, "Algorithm: 1=SHA1, 2=SHA256"),
        number("sleep", "--sleep", "-p", "SLEEP", 1, 4,
               "Screen sleep: 1=15s, 2=30s, 3=60s, 4=120s"),
        number("profile", "--profile", "-x", "PROFILE", 0, 9, "Profile number 0-9"),
        flag("removepin", "--removepin", "",
             "Remove PIN protection (confirm with '0' on the device). Also accepted as -rp"),
        flag("factoryreset", "--factoryreset", "-f",
             "Factory reset (confirm with '0' on the device)"),
        text("title", "--title", "-n", "TITLE", "Profile title, letters and digits, max 12"),
        text("setkey", "--setkey", "", "SETKEY", "New customer key in hex. Also accepted as -sk"),
        text("setkeyascii", "--setkeyascii", "", "SETKEYASCII",
             "New customer key in ASCII. Also accepted as -ska"),
        text("pin", "--pin", "", "PIN",
             "PIN to protect the OTP display, max 8 digits. Also accepted as -pn"),
        text("log", "--log", "-l", "LOG",
             "Ignored (kept for compatibility; use -v for an APDU trace)"),
    };
    return c;
}

// The root needs a subcommand and also accepts "help" as one. The key conflict is declared on the
// root because -k and -K are global options.
CommandSpec build_root() {
    CommandSpec root{
        .name = PROGRAM_NAME,
        .about =
            "Configure Varnex Pavon7 NFC-programmable multi-profile TOTP tokens via any "
            "PC/SC reader",
        .options = global_options(),
        .requires_subcommand = true,
        .accepts_help_subcommand = true,
        .conflicts = {{"key_hex", "key_ascii"}},
    };

    // Subcommands are kept in this push order. Names are unique within one parent, so the order
    // matters only to the tree-wide searches below, where the first match wins.
    root.subcommands.push_back(
        {.name = "readers", .about = "List PC/SC readers and whether a token is present"});
    root.subcommands.push_back({.name = "info", .about = "Show the token serial number and clock"});
    root.subcommands.push_back(program_command());
    root.subcommands.push_back(
        {.name = "sync-time",
         .about = "Set the token clock to this computer's time (UTC). Profiles and seeds are kept",
         .options = {number("time", "--time", "-t", "TIME", 0, U32_MAX,
                            "UTC UNIX time to set instead of the current time")}});
    // An empty long_name makes this option positional, so `display-timeout 30` passes the value
    // without a flag. required makes the value mandatory.
    OptionSpec seconds = choice("seconds", "", "", "SECONDS", {"15", "30", "60", "120"}, "");
    seconds.required = true;
    root.subcommands.push_back(
        {.name = "display-timeout",
         .about = "Set how long the display stays on (device-wide): 15, 30, 60 or 120 seconds",
         .options = {seconds}});

    // Also positional: in `pin set 8073` the digits fill this field.
    OptionSpec pin = text("pin", "", "", "PIN", "");
    pin.required = true;
    root.subcommands.push_back(
        {.name = "pin",
         .about = "Manage the lock PIN (the token asks for it before showing any code)",
         .subcommands = {{.name = "set",
                          .about = "Set the lock PIN (1-8 digits). Confirm with '0' on the token",
                          .options = {pin}},
                         {.name = "remove",
                          .about = "Remove the lock PIN. Confirm with '0' on the token"}},
         .requires_subcommand = true,
         .accepts_help_subcommand = true});

    // This "set" is a different command from program's alias: find_subcommand(root, "set") returns
    // program, while find_subcommand on key returns key set. Under key set, the conflict together
    // with required_unless means exactly one of --new-hex and --new-ascii must be given.
    root.subcommands.push_back(
        {.name = "key",
         .about = "Manage the customer key (config password)",
         .subcommands = {{.name = "set",
                          .about = "Set a new customer key. Authenticates with the current key "
                                   "(-k/-K)",
                          .options = {text("new_hex", "--new-hex", "", "NEW_HEX", "New key in hex"),
                                      text("new_ascii", "--new-ascii", "", "NEW_ASCII",
                                           "New key as ASCII text")},
                          .conflicts = {{"new_hex", "new_ascii"}},
                          .required_unless = {{"new_hex", "new_ascii"}}},
                         {.name = "verify",
                          .about = "Check that a customer key is accepted by the token"}},
         .requires_subcommand = true,
         .accepts_help_subcommand = true});

    root.subcommands.push_back(
        {.name = "reset",
         .about = "Factory reset: clears all profiles, seeds and the PIN, restores the default "
                  "customer key",
         .options = {flag("yes", "--yes", "-y", "Don't ask for confirmation")}});
    root.subcommands.push_back(totp_command());
    root.subcommands.push_back(legacy_command());
    return root;
}

}  // namespace

// A function-local static is built on the first call with thread-safe initialisation and then
// stays the same object for the rest of the run. References and pointers into it therefore stay
// valid.
const CommandSpec& root_command_spec() {
    static const CommandSpec root = build_root();
    return root;
}

// Checks only the direct subcommands of parent, in declaration order. The empty-alias test keeps
// an empty word from matching a command that has no alias.
const CommandSpec* find_subcommand(const CommandSpec& parent, std::string_view word) {
    for (const CommandSpec& sub : parent.subcommands) {
        if (sub.name == word || (!sub.alias.empty() && sub.alias == word)) return &sub;
    }
    return nullptr;
}

// Searches only the options declared on this command itself; a root global such as "reader" is not
// found through a subcommand's spec.
const OptionSpec* find_option(const CommandSpec& command, std::string_view id) {
    for (const OptionSpec& opt : command.options) {
        if (opt.id == id) return &opt;
    }
    return nullptr;
}

namespace {

// Searches depth first through the command, its options and all nested subcommands. Positionals
// are skipped because their long_name is empty. Together with the empty short_name check, this
// means an empty word never counts as a name.
bool names_in(const CommandSpec& command, std::string_view word) {
    if (command.name == word || (!command.alias.empty() && command.alias == word)) return true;
    for (const OptionSpec& option : command.options) {
        if (option.positional()) continue;
        if (option.long_name == word || (!option.short_name.empty() && option.short_name == word))
            return true;
    }
    for (const CommandSpec& sub : command.subcommands) {
        if (names_in(sub, word)) return true;
    }
    return false;
}

// Returns the first match in depth-first order: the command's own options, then each subcommand in
// declaration order. For "-t" that is program's --time (0 to U32_MAX), found before the legacy one
// (0 to U64_MAX). Callers can rely on the shared kind but not on the bounds.
const OptionSpec* short_option_in(const CommandSpec& command, std::string_view short_name) {
    for (const OptionSpec& option : command.options) {
        if (!option.short_name.empty() && option.short_name == short_name) return &option;
    }
    for (const CommandSpec& sub : command.subcommands) {
        if (const OptionSpec* found = short_option_in(sub, short_name)) return found;
    }
    return nullptr;
}

// Same search order as short_option_in. Positionals are skipped, so an empty word finds nothing.
const OptionSpec* long_option_in(const CommandSpec& command, std::string_view long_name) {
    for (const OptionSpec& option : command.options) {
        if (!option.positional() && option.long_name == long_name) return &option;
    }
    for (const CommandSpec& sub : command.subcommands) {
        if (const OptionSpec* found = long_option_in(sub, long_name)) return found;
    }
    return nullptr;
}

}  // namespace

// Also counts the parser's own help and version spellings, which appear in no CommandSpec, before
// searching the tree from the root.
bool is_known_name(std::string_view word) {
    for (std::string_view own : {"help", "-h", "--help", "-V", "--version"}) {
        if (word == own) return true;
    }
    return names_in(root_command_spec(), word);
}

const OptionSpec* find_short_option(std::string_view short_name) {
    return short_option_in(root_command_spec(), short_name);
}

const OptionSpec* find_long_option(std::string_view long_name) {
    return long_option_in(root_command_spec(), long_name);
}

// The lines are joined by literal concatenation and end without a trailing newline.
std::string_view root_after_help() {
    return "Examples:\n"
           "  pavon7 readers\n"
           "  pavon7 info\n"
           "  pavon7 program -x 1 --seed-base32 QA7LTN2WRKV5GXE4HCUZ6MOB3YDJSIFP --title GitHub\n"
           "  pavon7 program -x 2 --uri 'otpauth://totp/ACME:alice?secret=...&issuer=ACME'\n"
           "  pavon7 program -x 4 --qr enrolment.png\n"
           "  pavon7 program -x 3 --random-seed --algo sha256 --digits 8\n"
           "  pavon7 pin set 8073\n"
           "  pavon7 --key-ascii PriorPhrase key set --new-ascii FreshPhrase\n"
           "  pavon7 reset";
}

}  // namespace pavon7::cli
