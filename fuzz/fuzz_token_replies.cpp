// Whatever a token (or something posing as one) answers, through the real 61xx/6Cxx handling,
// the trace and every session operation. Input: the operation, its values, then the token's
// replies, each a length byte and that many bytes (length 0xFF: the exchange fails, the next
// byte says how). When the replies run out the token is gone.
//
// Besides memory safety it checks that no command is taken as successful unless the token's
// last reply really ended in 9000, and that a command costs a bounded number of exchanges.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "fuzz_support.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/commands.hpp"
#include "pavon7/session.hpp"
#include "pavon7/transport.hpp"

using namespace pavon7;

namespace {

// At most the command, one resend after 6Cxx and 32 GET RESPONSEs.
constexpr std::size_t kMaxExchangesPerCommand = 34;

struct ChannelState {
    std::deque<Result<Bytes>> replies;
    std::optional<Result<Bytes>> last_reply;
    std::size_t exchanges = 0;
};

class ScriptedChannel final : public CardChannel {
  public:
    explicit ScriptedChannel(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}

    Result<Bytes> exchange(ByteView command) override {
        FUZZ_CHECK(command.size() >= 4 && command.size() <= 4 + 1 + 255 + 1);
        ++state_->exchanges;
        Result<Bytes> reply = std::unexpected(TokenError(error::TokenRemoved{}));
        if (!state_->replies.empty()) {
            reply = std::move(state_->replies.front());
            state_->replies.pop_front();
        }
        state_->last_reply = reply;
        return reply;
    }

  private:
    std::shared_ptr<ChannelState> state_;
};

bool ends_in_9000(const Bytes& bytes) {
    return bytes.size() >= 2 && bytes[bytes.size() - 2] == 0x90 && bytes.back() == 0x00;
}

// Sits on top of everything the library stacks on the card and judges each assembled reply
// against what the token really sent last.
class CheckingTransport final : public Transport {
  public:
    CheckingTransport(std::unique_ptr<Transport> inner, std::shared_ptr<ChannelState> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}

    Result<Bytes> transmit(ByteView command) override {
        const std::size_t before = state_->exchanges;
        state_->last_reply.reset();
        auto reply = inner_->transmit(command);
        FUZZ_CHECK(state_->exchanges - before <= kMaxExchangesPerCommand);
        if (reply && ends_in_9000(*reply)) {
            FUZZ_CHECK(state_->last_reply && *state_->last_reply);
            FUZZ_CHECK(ends_in_9000(**state_->last_reply));
        }
        return reply;
    }

  private:
    std::unique_ptr<Transport> inner_;
    std::shared_ptr<ChannelState> state_;
};

std::deque<Result<Bytes>> read_replies(fuzz::InputReader& input) {
    std::deque<Result<Bytes>> replies;
    while (!input.empty()) {
        const std::uint8_t length = input.u8();
        if (length != 0xFF) {
            const ByteView bytes = input.bytes(length);
            replies.emplace_back(Bytes(bytes.begin(), bytes.end()));
            continue;
        }
        switch (input.u8() % 3) {
            case 0:
                replies.emplace_back(std::unexpected(TokenError(error::TokenRemoved{})));
                break;
            case 1:
                replies.emplace_back(std::unexpected(map_pcsc_error(0x80100016)));
                break;
            default:
                replies.emplace_back(std::unexpected(TokenError(error::NoPcscService{})));
                break;
        }
    }
    return replies;
}

template <typename T>
T checked_or(Result<T> value, T fallback) {
    return value ? std::move(*value) : std::move(fallback);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::uint8_t operation = input.u8();
    const bool authenticate_first = (operation & 0x80) == 0;
    const std::uint8_t profile = input.u8();
    const std::uint32_t number = input.u32();
    // Values pass the checks first, as both programs make them.
    const ByteView key_bytes = input.short_bytes();
    const Bytes key = checked_or(check_customer_key(Bytes(key_bytes.begin(), key_bytes.end())),
                                 Bytes{'k', 'e', 'y'});
    const std::string_view text = input.short_text();
    const std::string pin = checked_or(check_pin(text), std::string("1234"));
    const std::string title = checked_or(check_title(text), std::string("Mail"));
    const ByteView seed_bytes = input.short_bytes();
    const Bytes seed =
        checked_or(check_seed_length(Bytes(seed_bytes.begin(), seed_bytes.end())), Bytes(20, 0x5A));

    auto state = std::make_shared<ChannelState>();
    state->replies = read_replies(input);
    auto card = std::make_unique<CardConnection>("Fuzz Reader", Bytes{0x3B, 0x00},
                                                 std::make_unique<ScriptedChannel>(state));
    auto traced = std::make_unique<TracingTransport>(std::move(card), [](TraceEvent event) {
        std::visit([](const auto& e) { FUZZ_CHECK(e.hex.size() % 2 == 0); }, event);
    });
    TokenSession session(std::make_unique<CheckingTransport>(std::move(traced), state));

    if (authenticate_first) {
        const auto authenticated = authenticate(session, key);
        FUZZ_CHECK(authenticated.has_value() == session.is_authenticated());
    }
    const bool authenticated = session.is_authenticated();
    const std::size_t exchanges_before = state->exchanges;

    Status outcome;
    switch ((operation & 0x7F) % 11) {
        case 0: {
            auto info = get_info(session.transport());
            if (info) FUZZ_CHECK(fuzz::is_strict_utf8(info->serial));
            outcome = info ? Status{} : std::unexpected(info.error());
            break;
        }
        case 1:
            outcome = send_factory_reset(session.transport());
            break;
        case 2: {
            const ProfileConfig config{
                .time = number,
                .digits = static_cast<std::uint8_t>(4 + 2 * (profile % 4)),
                .display_timeout = static_cast<std::uint8_t>(number % 4),
                .algorithm = (number & 4) ? Algorithm::Sha256 : Algorithm::Sha1,
                .step60 = (number & 8) != 0};
            outcome = session.set_config(profile, config);
            break;
        }
        case 3:
            outcome = session.set_time(number);
            break;
        case 4:
            outcome = session.set_display_timeout(static_cast<std::uint8_t>(number % 4));
            break;
        case 5:
            outcome = session.set_pin(pin);
            break;
        case 6:
            outcome = session.remove_pin();
            break;
        case 7:
            outcome = session.set_seed(profile, seed);
            break;
        case 8:
            outcome = session.set_title(profile, title);
            break;
        case 9:
            outcome = session.set_customer_key(key);
            break;
        default:
            outcome = authenticate(session, key);
            break;
    }
    const unsigned secured = (operation & 0x7F) % 11;
    if (secured >= 2 && secured <= 9 && !authenticated) {
        // Nothing goes to the token without a session key.
        FUZZ_CHECK(!outcome && outcome.error().is<error::NotAuthenticated>());
        FUZZ_CHECK(state->exchanges == exchanges_before);
    }
    if (outcome) {
        FUZZ_CHECK(state->exchanges > exchanges_before);
        FUZZ_CHECK(state->last_reply && *state->last_reply && ends_in_9000(**state->last_reply));
    } else {
        FUZZ_CHECK(fuzz::is_strict_utf8(outcome.error().display()));
    }
    return 0;
}
