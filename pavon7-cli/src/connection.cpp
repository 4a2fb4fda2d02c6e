/*
 * Runs the opening steps shared by the token subcommands. It picks the customer key, waits for a
 * token on a reader, wraps the reader in a tracing layer under --verbose, then checks that the
 * device answers with the expected model prefix. Library errors come back as CLI errors through
 * to_cli_error, and progress lines pass the json switch to say and say_string.
 */
#include "connection.hpp"

#include <fmt/format.h>

#include "output.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/clock.hpp"
#include "pavon7/profile.hpp"
#include "pavon7/readers.hpp"
#include "time_text.hpp"

namespace pavon7::cli {

// Every branch overwrites the placeholder error, so it never reaches the caller. Hex wins when
// both key forms are set, though the root declares the two as a conflict.
CliValue<CustomerKey> resolve_customer_key(const Global& global, bool json) {
    Result<Bytes> key = std::unexpected(invalid_parameter("customer key must not be empty"));
    if (global.key_hex) {
        key = customer_key_from_hex(*global.key_hex);
    } else if (global.key_ascii) {
        key = customer_key_from_text(*global.key_ascii);
    } else {
        say(json, "[!] No customer key given, using the factory default key");
        // Makes a fresh copy, so the wipe in ~CustomerKey clears this copy and not
        // FACTORY_CUSTOMER_KEY.
        key = Bytes(FACTORY_CUSTOMER_KEY.begin(), FACTORY_CUSTOMER_KEY.end());
    }
    if (!key) return std::unexpected(to_cli_error(std::move(key.error())));
    return CustomerKey(std::move(*key));
}

// Prints only sent commands and received responses; any other event kind is ignored.
void print_apdu_trace(TraceEvent event) {
    if (const auto* command = std::get_if<trace::CommandSent>(&event)) {
        write_stderr_line("  >> " + command->hex);
    } else if (const auto* response = std::get_if<trace::ResponseReceived>(&event)) {
        write_stderr_line("  << " + response->hex);
    }
}

CliValue<TokenSession> connect_session(const Global& global, bool json) {
    const ConnectOptions options{.reader = global.reader, .wait = wait_seconds(global.wait)};
    // With --wait 0 no waiting prompt is printed.
    if (global.wait > 0) {
        say_string(json,
                   fmt::format("[*] Waiting up to {}s for a token: long-press its power key to "
                               "enter programming mode, then place it on the reader...",
                               global.wait));
    }
    auto card = connect_token(options);
    if (!card) return std::unexpected(to_cli_error(std::move(card.error())));
    say_string(json, fmt::format("[*] Using reader: {}", (*card)->reader()));
    std::unique_ptr<Transport> transport;
    // Under --verbose the card is wrapped so every exchange passes through print_apdu_trace;
    // otherwise the card is used directly.
    if (global.verbose) {
        transport = std::make_unique<TracingTransport>(std::move(*card), print_apdu_trace);
    } else {
        transport = std::move(*card);
    }
    return TokenSession(std::move(transport));
}

CliValue<InfoReply> probe_token(Transport& transport, bool json) {
    auto info = get_info(transport);
    if (!info) {
        // For these two error kinds the message gains a hint about the device and programming
        // mode; every other error is converted unchanged.
        if (info.error().is<error::MalformedResponse>() ||
            info.error().is<error::CommandFailed>()) {
            return std::unexpected(error_lines({info.error().display(),
                                                "Is this a Pavon7 token, and is it in "
                                                "programming mode (long-press the power key)?"},
                                               3));
        }
        return std::unexpected(to_cli_error(std::move(info.error())));
    }
    // A device that answers but whose serial lacks the model prefix is refused as WrongModel.
    if (!has_model_prefix(info->serial)) {
        return std::unexpected(to_cli_error(error::WrongModel{info->serial}));
    }
    say_string(json, fmt::format("[*] Found token with serial {} and UTC time {}", info->serial,
                                 format_utc(info->time)));
    return std::move(*info);
}

// Both sides are widened to signed 64 bits before subtracting, so a token behind the computer
// gives a negative result instead of an unsigned wraparound. For example, token 1000 against now
// 1030 gives -30.
std::int64_t drift_against_now(std::uint32_t token_time) {
    return static_cast<std::int64_t>(token_time) - static_cast<std::int64_t>(unix_now());
}

}  // namespace pavon7::cli
