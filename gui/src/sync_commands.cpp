// The six computing commands: they run on the calling thread and answer at once.

#include <fmt/format.h>

#include "layer_context.hpp"
#include "pavon7/base32.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/crypto.hpp"
#include "pavon7/otpauth_uri.hpp"
#include "pavon7/totp.hpp"
#include "pavon7_gui/accounts.hpp"
#include "pavon7_gui/requests.hpp"
#include "pavon7_gui/results.hpp"
#include "secret.hpp"
#include "settings_checks.hpp"

namespace pavon7_gui {

namespace {

// Turns a token error into a failure reply that carries its display text.
Reply failure(const pavon7::TokenError& error) {
    return Reply::failure(error.display());
}

// Token commands read this switch once, when their job is made, so a change reaches only jobs made
// afterwards.
Reply set_trace(LayerContext& context, const Call& call) {
    auto enabled = read_argument(call, "enabled", read_bool);
    if (!enabled) return Reply::failure(std::move(enabled.error()));
    context.state.trace.store(*enabled);
    return Reply::success("null");
}

// Draws count random bytes, retrying while they end like padding, and answers with the seed in
// Base32 and hex.
Reply generate_seed(LayerContext& context, const Call& call) {
    auto count = read_argument(call, "bytes", read_u64);
    if (!count) return Reply::failure(std::move(count.error()));
    // The count is judged before anything is allocated, whatever number the page sends.
    if (*count == 0) return failure(pavon7::invalid_parameter("seed must not be empty"));
    if (*count > pavon7::MAX_SEED_LENGTH) {
        return failure(pavon7::invalid_parameter(
            fmt::format("seed is too long ({} bytes, max {})", *count, pavon7::MAX_SEED_LENGTH)));
    }
    pavon7::Bytes bytes(static_cast<std::size_t>(*count));
    // A seed ending like padding is drawn again: the token would keep it with a zero byte
    // added, and this way keeps exactly what is shown.
    do {
        // The environment's source fills the whole buffer on each try; Environment::system uses
        // getrandom.
        context.env.fill_random(bytes);
    } while (pavon7::ends_like_padding(bytes));
    // From here the raw bytes are wiped when the function returns.
    SecretBytes seed(std::move(bytes));
    GeneratedSeed generated{pavon7::encode_base32(seed.view()), pavon7::to_hex(seed.view())};
    auto json = write_generated_seed(generated);
    // The encoded texts are wiped once the JSON holds them.
    pavon7::wipe(generated.base32);
    pavon7::wipe(generated.hex);
    return Reply::success(std::move(json));
}

// Answers null when the title passes check_title, and its error otherwise.
Reply validate_title(const Call& call) {
    auto title = read_argument(call, "title", read_string);
    if (!title) return Reply::failure(std::move(title.error()));
    if (auto checked = pavon7::check_title(*title); !checked) return failure(checked.error());
    return Reply::success("null");
}

// All four arguments are read before any is parsed, so a malformed argument is reported ahead of a
// bad value.
Reply preview_code(LayerContext& context, const Call& call) {
    auto seed_input = read_argument(call, "seed", read_seed_input);
    if (!seed_input) return Reply::failure(std::move(seed_input.error()));
    auto algorithm_text = read_argument(call, "algorithm", read_string);
    if (!algorithm_text) return Reply::failure(std::move(algorithm_text.error()));
    auto digits = read_argument(call, "digits", read_u8);
    if (!digits) return Reply::failure(std::move(digits.error()));
    auto step_secs = read_argument(call, "step", read_u64);
    if (!step_secs) return Reply::failure(std::move(step_secs.error()));

    // After the arguments, the seed, step, algorithm and digits are checked in that order, and the
    // first failure becomes the answer.
    auto seed = resolve_seed_input(*seed_input);
    if (!seed) return failure(seed.error());
    // Held as SecretBytes so the seed is wiped once the reply is built.
    SecretBytes secret(std::move(*seed));
    auto step = pavon7::parse_time_step(*step_secs);
    if (!step) return failure(step.error());
    // One reading of the clock serves the code and the seconds left.
    const std::uint32_t now = context.env.unix_now();
    auto algorithm = pavon7::parse_algorithm(*algorithm_text);
    if (!algorithm) return failure(algorithm.error());
    if (auto checked = check_digits(*digits); !checked) return failure(checked.error());

    // Seconds left for now = 1000 and a 30-second period: 30 − 1000 % 30 = 20; on an exact
    // multiple it is the full 30, never 0.
    const std::uint32_t period = *step == pavon7::TimeStep::Seconds60 ? 60 : 30;
    // The two flags say SHA-256 or not, and 60-second step or not.
    CodePreview preview{pavon7::totp_code(secret.view(), *algorithm == pavon7::Algorithm::Sha256,
                                          *step == pavon7::TimeStep::Seconds60, *digits, now),
                        period - now % period, period};
    return Reply::success(write_code_preview(preview));
}

// The answer is the resolved seed's length in bytes, such as 20; the bytes themselves are wiped on
// return.
Reply check_seed(const Call& call) {
    auto seed_input = read_argument(call, "seed", read_seed_input);
    if (!seed_input) return Reply::failure(std::move(seed_input.error()));
    auto seed = resolve_seed_input(*seed_input);
    if (!seed) return failure(seed.error());
    const SecretBytes secret(std::move(*seed));
    return Reply::success(std::to_string(secret.size()));
}

// The entry is written to JSON before the parsed secret is wiped.
Reply parse_uri(const Call& call) {
    auto uri = read_argument(call, "uri", read_string);
    if (!uri) return Reply::failure(std::move(uri.error()));
    auto account = pavon7::parse_otpauth_uri(*uri);
    if (!account) return failure(account.error());
    auto json = write_account_entry(to_account_entry(*account));
    pavon7::wipe(account->secret);
    return Reply::success(std::move(json));
}

}  // namespace

// Dispatches the six inline commands; any other command gets a failure naming call.command.
Reply run_inline_command(LayerContext& context, Command command, const Call& call) {
    switch (command) {
        case Command::SetTrace:
            return set_trace(context, call);
        case Command::GenerateSeed:
            return generate_seed(context, call);
        case Command::ValidateTitle:
            return validate_title(call);
        case Command::PreviewCode:
            return preview_code(context, call);
        case Command::CheckSeed:
            return check_seed(call);
        case Command::ParseUri:
            return parse_uri(call);
        default:
            break;
    }
    return Reply::failure(fmt::format("command {} does not run inline", call.command));
}

}  // namespace pavon7_gui
