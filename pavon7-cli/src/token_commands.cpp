// readers, info, sync-time, display-timeout, pin, key and reset: one token operation each.

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "commands.hpp"
#include "connection.hpp"
#include "display_timeout.hpp"
#include "output.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/clock.hpp"
#include "pavon7/readers.hpp"
#include "pavon7/white_space.hpp"
#include "time_text.hpp"

namespace pavon7::cli {
namespace {

// The steps every authenticated body shares: key, connection, probe, authentication.
struct OpenToken {
    // The open session, authenticated with the customer key.
    TokenSession session;
    // What the probe read before authentication, including the token's clock at that moment.
    InfoReply info;
};

// Stops at the first step that fails. The key is resolved before any connection opens, so a
// malformed key never reaches a reader.
CliValue<OpenToken> open_authenticated(const Global& global) {
    auto key = resolve_customer_key(global, global.json);
    if (!key) return std::unexpected(std::move(key.error()));
    auto session = connect_session(global, global.json);
    if (!session) return std::unexpected(std::move(session.error()));
    auto info = probe_token(session->transport(), global.json);
    if (!info) return std::unexpected(std::move(info.error()));
    if (auto status = authenticate(*session, key->bytes()); !status) {
        return std::unexpected(to_cli_error(std::move(status.error())));
    }
    return OpenToken{std::move(*session), std::move(*info)};
}

// Turns a failed token status into the run's error; a success gives an empty result.
CliResult done(Status status) {
    if (!status) return std::unexpected(to_cli_error(std::move(status.error())));
    return {};
}

Json ok_document() {
    return Json{{"ok", true}};
}

// For operations the user must still confirm with a button press on the token.
Json confirm_document() {
    return Json{{"confirm_on_device", true}, {"ok", true}};
}

// One line from standard input; the end of input gives what was read so far. An input that
// ends without a line break leaves the prompt's line open: it is ended here, so that what
// follows starts a line of its own.
std::expected<std::string, CliError> read_answer_line() {
    // Reads one byte at a time straight from the descriptor, so nothing past the line is taken
    // from standard input.
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            write_stderr("\n");
            return std::unexpected(CliError{std::strerror(error), 1});
        }
        // At the end of input the prompt's line is ended. An empty input gives an empty answer,
        // which the caller rejects since it is not "yes".
        if (n == 0) write_stderr("\n");
        if (n == 0 || c == '\n') return line;
        line += c;
    }
}

}  // namespace

// Needs no token and no key, only the PC/SC reader list. JSON mode prints an array, possibly
// empty; text mode prints a line saying that no readers were found.
CliResult run_readers(const Global& global) {
    auto readers = list_readers();
    if (!readers) return std::unexpected(to_cli_error(std::move(readers.error())));
    if (global.json) {
        Json list = Json::array();
        for (const ReaderInfo& reader : *readers) {
            list.push_back(Json{{"atr", reader.atr ? Json(*reader.atr) : Json(nullptr)},
                                {"cardPresent", reader.card_present},
                                {"contactless", reader.contactless},
                                {"name", reader.name}});
        }
        print_json(true, std::move(list));
        return {};
    }
    if (readers->empty()) {
        write_stdout_line("No PC/SC readers found.");
        return {};
    }
    for (const ReaderInfo& reader : *readers) {
        // A filled circle marks a reader with a card, a hollow one an empty reader.
        std::string entry = (reader.card_present ? "\u25CF " : "\u25CB ") + reader.name;
        if (reader.contactless) entry += "  [contactless]";
        write_stdout_line(entry);
        // The ATR is shown only when a card is present and the reader reported one.
        if (reader.card_present && reader.atr) write_stdout_line("    ATR " + *reader.atr);
    }
    return {};
}

// Reads the token's serial and clock without authenticating, so no customer key is needed.
CliResult run_info(const Global& global) {
    auto session = connect_session(global, global.json);
    if (!session) return std::unexpected(std::move(session.error()));
    auto info = probe_token(session->transport(), global.json);
    if (!info) return std::unexpected(std::move(info.error()));
    // Text mode prints the drift always with its sign, such as +5.
    const std::int64_t drift = drift_against_now(info->time);
    if (global.json) {
        print_json(true, Json{{"drift_seconds", drift},
                              {"serial", info->serial},
                              {"utc", format_utc(info->time)},
                              {"utc_time", info->time}});
    } else {
        write_stdout_line(fmt::format("    Clock drift vs this computer: {:+} s", drift));
    }
    return {};
}

CliResult run_sync_time(const Global& global, const SyncTimeArgs& args) {
    auto token = open_authenticated(global);
    if (!token) return std::unexpected(std::move(token.error()));
    // A missing --time, or a --time of 0, sets the token to this computer's time.
    const std::uint32_t time = args.time && *args.time != 0 ? *args.time : unix_now();
    if (auto status = token->session.set_time(time); !status) return done(std::move(status));
    // The clock is read back after setting, so the reported drift is what the token now holds.
    auto after = get_info(token->session.transport());
    if (!after) return std::unexpected(to_cli_error(std::move(after.error())));
    const std::int64_t new_drift = drift_against_now(after->time);
    const std::string time_text = format_utc(after->time);
    // The old drift uses the clock the probe read before the change.
    const std::int64_t old_drift = drift_against_now(token->info.time);
    say_string(global.json,
               fmt::format("[+] Token clock set to {} UTC (drift was {:+} s, now {:+} s)",
                           time_text, old_drift, new_drift));
    print_json(global.json,
               Json{{"drift_seconds", new_drift}, {"ok", true}, {"utc_time", after->time}});
    return {};
}

// The seconds are checked before connecting, so a value that is not allowed never opens a session.
CliResult run_display_timeout(const Global& global, const DisplayTimeoutArgs& args) {
    std::uint32_t seconds_given = 0;
    // Text without leading digits leaves 0, which parse_display_timeout then judges like any other
    // number.
    std::from_chars(args.seconds.data(), args.seconds.data() + args.seconds.size(), seconds_given);
    auto code = parse_display_timeout(seconds_given);
    if (!code) return std::unexpected(to_cli_error(std::move(code.error())));
    auto token = open_authenticated(global);
    if (!token) return std::unexpected(std::move(token.error()));
    if (auto status = token->session.set_display_timeout(*code); !status)
        return done(std::move(status));
    // Reports the seconds that the code stands for, not the text typed.
    const std::uint32_t seconds = DISPLAY_TIMEOUT_SECONDS.at(*code);
    say_string(global.json,
               fmt::format("[+] Display now turns off after {} s (all profiles)", seconds));
    print_json(global.json, Json{{"display_timeout_seconds", seconds}, {"ok", true}});
    return {};
}

// The PIN is checked before connecting. Its checked copy is wiped on every path after that,
// whether authentication or the write fails.
CliResult run_pin(const Global& global, PinArgs& args) {
    if (auto* set = std::get_if<PinSet>(&args)) {
        auto pin = check_pin(set->pin);
        if (!pin) return std::unexpected(to_cli_error(std::move(pin.error())));
        auto token = open_authenticated(global);
        if (!token) {
            wipe(*pin);
            return std::unexpected(std::move(token.error()));
        }
        Status status = token->session.set_pin(*pin);
        wipe(*pin);
        if (!status) return done(std::move(status));
        // The token still needs confirmation. The run succeeds once the request is sent.
        say(global.json, "[+] Lock PIN sent. Press '0' on the token to confirm.");
    } else {
        auto token = open_authenticated(global);
        if (!token) return std::unexpected(std::move(token.error()));
        if (auto status = token->session.remove_pin(); !status) return done(std::move(status));
        say(global.json, "[+] Lock PIN removal sent. Press '0' on the token to confirm.");
    }
    print_json(global.json, confirm_document());
    return {};
}

CliResult run_key(const Global& global, KeyArgs& args) {
    if (auto* set = std::get_if<KeySet>(&args)) {
        // Uses the hex form when --new-hex was given, otherwise the text form. A missing text is
        // passed as empty, and customer_key_from_text accepts or refuses it.
        auto converted = set->new_hex ? customer_key_from_hex(*set->new_hex)
                                      : customer_key_from_text(set->new_ascii.value_or(""));
        if (!converted) return std::unexpected(to_cli_error(std::move(converted.error())));
        // Converted before connecting, so a malformed new key never opens a session.
        const CustomerKey new_key(std::move(*converted));
        auto token = open_authenticated(global);
        if (!token) return std::unexpected(std::move(token.error()));
        if (auto status = token->session.set_customer_key(new_key.bytes()); !status) {
            return done(std::move(status));
        }
        say(global.json,
            "[+] The new customer key is set. Keep it safe: it is required for every future "
            "change.");
    } else {
        // Without a new key this only checks the current one: a successful authentication is the
        // whole test.
        auto token = open_authenticated(global);
        if (!token) return std::unexpected(std::move(token.error()));
        say(global.json, "[+] The customer key is correct.");
    }
    print_json(global.json, ok_document());
    return {};
}

// Asks the user to confirm unless --yes is given, then needs a press on the token. No customer key
// is used.
CliResult run_reset(const Global& global, const ResetArgs& args) {
    if (!args.yes) {
        // JSON mode shows no prompt to answer, so --yes is required there.
        if (global.json) return std::unexpected(usage_error("use --yes with --json"));
        write_stderr(
            "Factory reset clears ALL profiles, seeds and the PIN. Type 'yes' to continue: ");
        auto answer = read_answer_line();
        if (!answer) return std::unexpected(std::move(answer.error()));
        // Surrounding white space is ignored. Any other answer than "yes" aborts before a reader
        // is opened.
        if (trim_white_space(*answer) != "yes") return std::unexpected(usage_error("aborted"));
    }
    // Only the probe comes before the reset; the session is never authenticated.
    auto session = connect_session(global, global.json);
    if (!session) return std::unexpected(std::move(session.error()));
    auto info = probe_token(session->transport(), global.json);
    if (!info) return std::unexpected(std::move(info.error()));
    if (auto status = send_factory_reset(session->transport()); !status)
        return done(std::move(status));
    say(global.json,
        "[!] Press '0' on the token to confirm. This clears all profiles, seeds and the PIN, and "
        "restores the default customer key.");
    print_json(global.json, confirm_document());
    return {};
}

}  // namespace pavon7::cli
