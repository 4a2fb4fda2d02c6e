/*
 * Opens a token session and runs one token command on it. open_session connects to the chosen
 * reader, or to any reader when none is named. It can wrap the card in a tracing transport, reads
 * the token's info, rejects serials without the model prefix unless allow_other is set, and
 * records the clock drift. Secured jobs go through open_authenticated and then send their commands
 * in order, returning the first failure. The session lives in a local OpenSession, so it ends when
 * the job returns.
 */
#include "token_jobs.hpp"

#include "pavon7/commands.hpp"
#include "pavon7/readers.hpp"
#include "pavon7/session.hpp"
#include "pavon7/transport.hpp"

namespace pavon7_gui {

namespace {

// Replaces only a MalformedResponse or CommandFailed from the first info read; other errors of
// that read pass through unchanged.
constexpr std::string_view NOT_A_TOKEN =
    "the card on the reader didn't answer like a Pavon7 token. Is the token switched on?";

struct OpenSession {
    pavon7::TokenSession session;
    TokenInfo info;
};

// Both values are widened before subtracting, so a token behind the computer gives a negative
// drift: token 100, computer 160 gives -60 instead of a wrapped unsigned value.
std::int64_t drift(std::uint32_t token_time, std::uint32_t computer_time) {
    return std::int64_t{token_time} - std::int64_t{computer_time};
}

pavon7::Result<OpenSession> open_session(const TokenJob& job) {
    pavon7::ConnectOptions options;
    // An empty reader name counts as none, leaving options.reader unset.
    if (job.conn.reader && !job.conn.reader->empty()) options.reader = job.conn.reader;
    // Saturates: a wait too long for the clock waits "forever" instead of wrapping around.
    options.wait = pavon7::wait_seconds(job.conn.wait_secs.value_or(DEFAULT_WAIT_SECS));

    auto card = pavon7::connect_token(options);
    if (!card) return std::unexpected(std::move(card.error()));
    TokenInfo info;
    info.reader = (*card)->reader();

    std::unique_ptr<pavon7::Transport> transport;
    // The trace callback emits each sent command as ">> hex" and each received response as "<<
    // hex"; other event kinds are ignored.
    if (job.trace) {
        transport = std::make_unique<pavon7::TracingTransport>(
            std::move(*card), [app = job.app](pavon7::TraceEvent event) {
                if (auto* sent = std::get_if<pavon7::trace::CommandSent>(&event)) {
                    app.emit_apdu(">> " + sent->hex);
                } else if (auto* received = std::get_if<pavon7::trace::ResponseReceived>(&event)) {
                    app.emit_apdu("<< " + received->hex);
                }
            });
    } else {
        transport = std::move(*card);
    }
    pavon7::TokenSession session(std::move(transport));

    auto reply = pavon7::get_info(session.transport());
    if (!reply) {
        const auto& error = reply.error();
        // A card that is not the token tends to fail this first read in one of these two ways.
        if (error.is<pavon7::error::MalformedResponse>() ||
            error.is<pavon7::error::CommandFailed>()) {
            return std::unexpected(pavon7::error::MalformedResponse{std::string(NOT_A_TOKEN)});
        }
        return std::unexpected(error);
    }
    info.serial = reply->serial;
    info.is_pavon7 = pavon7::has_model_prefix(info.serial);
    // The clock is read after the reply, so time spent waiting for a token is not counted as
    // drift.
    const std::uint32_t now = job.clock();
    // When other models are allowed, is_pavon7 stays false in the returned info so callers can
    // tell them apart.
    if (!info.is_pavon7 && !job.allow_other) {
        return std::unexpected(pavon7::error::WrongModel{info.serial});
    }
    info.utc_time = reply->time;
    info.drift_seconds = drift(reply->time, now);
    return OpenSession{std::move(session), std::move(info)};
}

// Opens the session and authenticates with the key: the start of every secured job.
pavon7::Result<OpenSession> open_authenticated(const TokenJob& job, const SecretBytes& key) {
    auto open = open_session(job);
    if (!open) return open;
    // On failure the error is returned and the session in open ends with it.
    if (auto status = pavon7::authenticate(open->session, key.view()); !status) {
        return std::unexpected(std::move(status.error()));
    }
    return open;
}

}  // namespace

pavon7::Result<TokenInfo> read_token_job(TokenJob job) {
    // Accepts tokens of any model whatever the caller set; info.is_pavon7 reports which it was.
    job.allow_other = true;
    auto open = open_session(job);
    if (!open) return std::unexpected(std::move(open.error()));
    return std::move(open->info);
}

pavon7::Status factory_reset_job(TokenJob job) {
    // Reset sends no key, so only a serial with the model prefix ever reaches send_factory_reset.
    job.allow_other = false;
    auto open = open_session(job);
    if (!open) return std::unexpected(std::move(open.error()));
    return pavon7::send_factory_reset(open->session.transport());
}

pavon7::Status verify_key_job(TokenJob job, SecretBytes key) {
    // Success means only that authentication passed; no other command is sent.
    auto open = open_authenticated(job, key);
    if (!open) return std::unexpected(std::move(open.error()));
    return {};
}

pavon7::Status remove_pin_job(TokenJob job, SecretBytes key) {
    auto open = open_authenticated(job, key);
    if (!open) return std::unexpected(std::move(open.error()));
    return open->session.remove_pin();
}

pavon7::Status set_pin_job(TokenJob job, SecretBytes key, SecretBytes pin) {
    auto open = open_authenticated(job, key);
    if (!open) return std::unexpected(std::move(open.error()));
    // The PIN bytes are viewed as characters in place, valid while pin is alive.
    const auto digits = pin.view();
    return open->session.set_pin(
        std::string_view(reinterpret_cast<const char*>(digits.data()), digits.size()));
}

pavon7::Result<std::string> change_key_job(TokenJob job, SecretBytes key, SecretBytes new_key) {
    auto open = open_authenticated(job, key);
    if (!open) return std::unexpected(std::move(open.error()));
    if (auto status = open->session.set_customer_key(new_key.view()); !status) {
        return std::unexpected(std::move(status.error()));
    }
    // The hex text is produced only after the token accepted the new key.
    return pavon7::to_hex(new_key.view());
}

pavon7::Result<TokenInfo> sync_time_job(TokenJob job, SecretBytes key) {
    auto open = open_authenticated(job, key);
    if (!open) return std::unexpected(std::move(open.error()));
    // The clock is read when the time is set, not when the job was queued.
    if (auto status = open->session.set_time(job.clock()); !status) {
        return std::unexpected(std::move(status.error()));
    }
    // A plain second read: its failures are reported as they are.
    auto reply = pavon7::get_info(open->session.transport());
    if (!reply) return std::unexpected(std::move(reply.error()));
    const std::uint32_t now = job.clock();
    // Reader and serial come from the first read; only time and drift are replaced from the
    // second.
    TokenInfo info = std::move(open->info);
    info.utc_time = reply->time;
    info.drift_seconds = drift(reply->time, now);
    return info;
}

pavon7::Status set_display_timeout_job(TokenJob job, SecretBytes key, std::uint8_t code) {
    auto open = open_authenticated(job, key);
    if (!open) return std::unexpected(std::move(open.error()));
    return open->session.set_display_timeout(code);
}

pavon7::Result<ProgramResult> program_profile_job(TokenJob job, SecretBytes key,
                                                  ProfileWrite write) {
    auto open = open_authenticated(job, key);
    if (!open) return std::unexpected(std::move(open.error()));
    auto& session = open->session;
    // Settings, title and seed are written in that order; a failure stops the job without undoing
    // earlier steps.
    if (write.settings) {
        const auto& settings = *write.settings;
        pavon7::ProfileConfig config;
        // With no given time, the clock is read just before the write.
        config.time = settings.time ? *settings.time : job.clock();
        config.digits = settings.digits;
        config.display_timeout = settings.display_timeout;
        config.algorithm = settings.algorithm;
        config.step60 = settings.step60;
        if (auto status = session.set_config(write.profile, config); !status) {
            return std::unexpected(std::move(status.error()));
        }
    }
    if (write.title) {
        if (auto status = session.set_title(write.profile, *write.title); !status) {
            return std::unexpected(std::move(status.error()));
        }
    }
    if (write.seed) {
        if (auto status = session.set_seed(write.profile, write.seed->view()); !status) {
            return std::unexpected(std::move(status.error()));
        }
    }
    // The flags report which parts were written; this is reached only when every given part
    // succeeded.
    return ProgramResult{std::move(open->info), write.seed.has_value(), write.settings.has_value(),
                         write.title.has_value()};
}

}  // namespace pavon7_gui
