// The tasks of the commands that talk to a reader or the token. Each obtains its arguments and
// runs its checks without touching a reader. A token command then reads the trace switch once
// and gives its one job, which the layer runs on the token pool; the reader list is made on the
// task's own worker, so it never waits behind a wait for a token.

#include <fmt/format.h>

#include "layer_context.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/readers.hpp"
#include "pavon7_gui/requests.hpp"
#include "pavon7_gui/results.hpp"
#include "qr_commands.hpp"
#include "secret.hpp"
#include "settings_checks.hpp"
#include "token_jobs.hpp"

namespace pavon7_gui {

namespace {

// A token error becomes a failure reply with its display text.
Reply failure(const pavon7::TokenError& error) {
    return Reply::failure(error.display());
}

// The answer of a job: its value written as JSON, its error's display text, or the text for a
// job that ended abnormally.
template <typename T, typename Write>
Reply answer(std::expected<pavon7::Result<T>, std::string> outcome, Write&& write) {
    // The outer error means the job never produced a result, so it is checked before the token
    // error inside.
    if (!outcome) return Reply::failure(std::move(outcome.error()));
    if (!*outcome) return failure(outcome->error());
    // A void job's writer takes no value, as write_null does.
    if constexpr (std::is_void_v<T>) {
        return Reply::success(write());
    } else {
        return Reply::success(write(**outcome));
    }
}

// Writer for jobs that produce no value; the page receives JSON null.
const auto write_null = [] { return std::string("null"); };

// The last check of every token command, then the one read of the trace switch.
pavon7::Result<TokenJob> make_job(LayerContext& context, Conn conn, bool allow_other) {
    // An absent wait passes; one above MAX_WAIT_SECS fails before the switch is read.
    if (conn.wait_secs && *conn.wait_secs > MAX_WAIT_SECS) {
        return std::unexpected(pavon7::invalid_parameter(
            fmt::format("waitSecs must be at most {} seconds", MAX_WAIT_SECS)));
    }
    const bool trace = context.state.trace.load();
    // The job takes the clock function itself, not a reading of it.
    return TokenJob{std::move(conn), AppHandle(context), trace, allow_other, context.env.unix_now};
}

// The last check, then the job of a token command for the token pool, its inputs moved in so
// no copy of a key is left behind; the job's outcome becomes the answer.
template <typename Run, typename Write, typename... Inputs>
TaskOutcome token_work(LayerContext& context, TaskId id, Conn conn, bool allow_other, Run run,
                       Write write, Inputs&&... inputs) {
    // An invalid wait is answered at once, and no work reaches the token pool.
    auto job = make_job(context, std::move(conn), allow_other);
    if (!job) return failure(job.error());
    // The init-captures move each input into the closure, and mutable lets the call move them on
    // into run; after one call they are moved-from.
    return TokenWork([id, run, write, job = std::move(*job),
                      ... inputs = std::forward<Inputs>(inputs)]() mutable {
        // run_blocking ties the work to the task id and turns an abnormal end into the outer error
        // that answer checks.
        return answer(run_blocking(id, [&] { return run(std::move(job), std::move(inputs)...); }),
                      write);
    });
}

// Lists the readers directly rather than through a token job, so no key, trace switch or wait
// limit is involved.
Reply readers(TaskId id) {
    auto outcome = run_blocking(id, [] { return pavon7::list_readers(); });
    return answer(std::move(outcome), [](const std::vector<pavon7::ReaderInfo>& list) {
        std::vector<ReaderEntry> entries;
        entries.reserve(list.size());
        for (const auto& reader : list) {
            // Each reader's name, card and contactless flags, ATR and card events are copied into
            // its entry.
            entries.push_back({reader.name, reader.card_present, reader.contactless, reader.atr,
                               reader.card_events});
        }
        return write_reader_list(entries);
    });
}

// A command whose job needs only the connection.
template <typename Run, typename Write>
TaskOutcome conn_command(LayerContext& context, const Call& call, TaskId id, bool allow_other,
                         Run run, Write write) {
    // Only the conn argument is read before the job is made.
    auto conn = read_argument(call, "conn", read_conn);
    if (!conn) return Reply::failure(std::move(conn.error()));
    return token_work(context, id, std::move(*conn), allow_other, run, write);
}

// The resolved key goes straight into SecretBytes, so the returned key is wiped wherever it ends
// up.
pavon7::Result<SecretBytes> current_key(const KeyInput& input) {
    auto key = resolve_key_input(input);
    if (!key) return std::unexpected(std::move(key.error()));
    return SecretBytes(std::move(*key));
}

// A command on a security request whose job needs only the current key.
template <typename Run, typename Write>
TaskOutcome key_command(LayerContext& context, const Call& call, TaskId id, Run run, Write write) {
    // The key is resolved only after the request parses, and these jobs never pass allow_other.
    auto request = read_security_request(call);
    if (!request) return Reply::failure(std::move(request.error()));
    auto key = current_key(request->key);
    if (!key) return failure(key.error());
    // The key moves into the job together with the connection.
    return token_work(context, id, std::move(request->conn), false, run, write, std::move(*key));
}

TaskOutcome set_pin(LayerContext& context, const Call& call, TaskId id) {
    auto request = read_security_request(call);
    if (!request) return Reply::failure(std::move(request.error()));
    // Absent counts as empty; a view, so no unwiped copy of the PIN is made.
    auto checked =
        pavon7::check_pin(request->pin ? std::string_view(*request->pin) : std::string_view());
    if (!checked) return failure(checked.error());
    // Copied into SecretBytes, and then the checked PIN is wiped, leaving one copy to travel into
    // the job.
    SecretBytes pin(pavon7::Bytes(checked->begin(), checked->end()));
    pavon7::wipe(*checked);
    // The PIN is checked before the key, so a bad PIN is reported first.
    auto key = current_key(request->key);
    if (!key) return failure(key.error());
    return token_work(context, id, std::move(request->conn), false, set_pin_job, write_null,
                      std::move(*key), std::move(pin));
}

TaskOutcome change_key(LayerContext& context, const Call& call, TaskId id) {
    auto request = read_security_request(call);
    if (!request) return Reply::failure(std::move(request.error()));
    auto key = current_key(request->key);
    if (!key) return failure(key.error());
    // A missing new key is reported only after the current key resolves.
    if (!request->new_key) return Reply::failure("enter the new config password");
    auto new_key = resolve_key_input(*request->new_key);
    if (!new_key) return failure(new_key.error());
    SecretBytes new_secret(std::move(*new_key));
    return token_work(
        context, id, std::move(request->conn), false, change_key_job,
        [](std::string& hex) {
            auto json = write_string(hex);
            pavon7::wipe(hex);
            return json;
        },
        std::move(*key), std::move(new_secret));
}

// Reads the security request and the seconds argument before resolving the key.
TaskOutcome set_display_timeout(LayerContext& context, const Call& call, TaskId id) {
    auto request = read_security_request(call);
    if (!request) return Reply::failure(std::move(request.error()));
    auto seconds = read_argument(call, "seconds", read_u32);
    if (!seconds) return Reply::failure(std::move(seconds.error()));
    auto key = current_key(request->key);
    if (!key) return failure(key.error());
    // The seconds become the token's timeout code only after the key resolves, so a key error is
    // reported before a bad timeout.
    auto code = pavon7::parse_display_timeout(*seconds);
    if (!code) return failure(code.error());
    return token_work(context, id, std::move(request->conn), false, set_display_timeout_job,
                      write_null, std::move(*key), *code);
}

// Parses each setting in turn and returns the first error; the step becomes the step60 flag, and
// digits pass check_digits unchanged.
pavon7::Result<ProfileSettings> check_settings(const Settings& settings) {
    ProfileSettings checked;
    checked.time = settings.time;
    auto timeout = pavon7::parse_display_timeout(settings.display_timeout);
    if (!timeout) return std::unexpected(std::move(timeout.error()));
    checked.display_timeout = *timeout;
    auto algorithm = pavon7::parse_algorithm(settings.algorithm);
    if (!algorithm) return std::unexpected(std::move(algorithm.error()));
    checked.algorithm = *algorithm;
    auto step = pavon7::parse_time_step(settings.step);
    if (!step) return std::unexpected(std::move(step.error()));
    checked.step60 = *step == pavon7::TimeStep::Seconds60;
    if (auto digits = check_digits(settings.digits); !digits) {
        return std::unexpected(std::move(digits.error()));
    }
    checked.digits = settings.digits;
    return checked;
}

// Builds one ProfileWrite from whichever parts were given, checks each, then hands it and the key
// to program_profile_job.
TaskOutcome program_profile(LayerContext& context, const Call& call, TaskId id) {
    auto request = read_argument(call, "req", read_program_request);
    if (!request) return Reply::failure(std::move(request.error()));

    ProfileWrite write;
    // Seed, settings and title are each optional and checked only when given; nothing is sent
    // unless at least one is.
    if (request->seed) {
        auto seed = resolve_seed_input(*request->seed);
        if (!seed) return failure(seed.error());
        write.seed.emplace(std::move(*seed));
    }
    if (request->settings) {
        auto settings = check_settings(*request->settings);
        if (!settings) return failure(settings.error());
        write.settings = *settings;
    }
    // An empty title counts as not given.
    if (request->title && !request->title->empty()) {
        auto title = pavon7::check_title(*request->title);
        if (!title) return failure(title.error());
        write.title = std::move(*title);
    }
    if (!write.seed && !write.settings && !write.title) {
        return failure(pavon7::invalid_parameter("choose at least one thing to write"));
    }
    auto key = current_key(request->key);
    if (!key) return failure(key.error());
    // The profile range, 0 to 9, is checked after the key, so a profile of 10 fails only once the
    // key resolves.
    if (request->profile > 9) {
        return failure(pavon7::invalid_parameter("profile must be between 0 and 9"));
    }
    write.profile = request->profile;
    return token_work(context, id, std::move(request->conn), false, program_profile_job,
                      write_program_result, std::move(*key), std::move(write));
}

}  // namespace

// Dispatches the token and QR commands; ReadToken is the only one that passes allow_other as true,
// and Readers skips the job path.
TaskOutcome run_task_command(LayerContext& context, Command command, Call& call, TaskId id) {
    switch (command) {
        case Command::Readers:
            return readers(id);
        case Command::ReadToken:
            return conn_command(context, call, id, true, read_token_job, write_token_info);
        case Command::ProgramProfile:
            return program_profile(context, call, id);
        case Command::SetPin:
            return set_pin(context, call, id);
        case Command::RemovePin:
            return key_command(context, call, id, remove_pin_job, write_null);
        case Command::ChangeKey:
            return change_key(context, call, id);
        case Command::VerifyKey:
            return key_command(context, call, id, verify_key_job, write_null);
        case Command::FactoryReset:
            // Factory reset reads only the connection, so no current key is resolved.
            return conn_command(context, call, id, false, factory_reset_job, write_null);
        case Command::SyncTime:
            return key_command(context, call, id, sync_time_job, write_token_info);
        case Command::SetDisplayTimeout:
            return set_display_timeout(context, call, id);
        case Command::QrImage:
            return qr_image(context, call, id);
        case Command::QrFrame:
            return qr_frame(context, call, id);
        case Command::QrScreen:
            // The screen scan takes no call arguments.
            return qr_screen(context, id);
        default:
            break;
    }
    return Reply::failure(fmt::format("command {} does not run as a task", call.command));
}

}  // namespace pavon7_gui
