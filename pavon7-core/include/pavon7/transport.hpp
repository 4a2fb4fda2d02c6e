#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "pavon7/bytes.hpp"
#include "pavon7/error.hpp"

namespace pavon7 {

// Every APDU travels through this interface: raw command bytes in, raw response with its
// status word out.
class Transport {
  public:
    virtual ~Transport() = default;
    virtual Result<Bytes> transmit(ByteView command) = 0;
};

// The raw card link below the 61xx/6Cxx handling: one exchange, no interpretation.
// PC/SC in production (its destructor disconnects the card); tests plug an emulated token in.
class CardChannel {
  public:
    virtual ~CardChannel() = default;
    virtual Result<Bytes> exchange(ByteView command) = 0;
};

// The card of one operation. Follows 61xx with GET RESPONSE (at most 32 per command) and
// resends once with the token's Le after a bare 6Cxx reply.
class CardConnection final : public Transport {
  public:
    CardConnection(std::string reader, Bytes atr, std::unique_ptr<CardChannel> channel);
    ~CardConnection() override;
    CardConnection(const CardConnection&) = delete;
    CardConnection& operator=(const CardConnection&) = delete;

    Result<Bytes> transmit(ByteView command) override;

    const std::string& reader() const { return reader_; }
    const Bytes& atr() const { return atr_; }

    // Lets go of the card (destroys the channel); later transmits fail with TokenRemoved.
    void release() noexcept;
    bool released() const { return card_ == nullptr; }

  private:
    std::string reader_;
    Bytes atr_;
    std::unique_ptr<CardChannel> card_;
};

namespace trace {
struct CommandSent {
    std::string hex;
    bool operator==(const CommandSent&) const = default;
};
struct ResponseReceived {
    std::string hex;
    bool operator==(const ResponseReceived&) const = default;
};
}  // namespace trace

using TraceEvent = std::variant<trace::CommandSent, trace::ResponseReceived>;
using TraceCallback = std::function<void(TraceEvent)>;

// Reports each command before it is sent and each assembled response after it arrives.
class TracingTransport final : public Transport {
  public:
    TracingTransport(std::unique_ptr<CardConnection> inner, TraceCallback on_event);
    ~TracingTransport() override;

    Result<Bytes> transmit(ByteView command) override;
    const CardConnection& inner() const { return *inner_; }

  private:
    std::unique_ptr<CardConnection> inner_;
    TraceCallback on_event_;
};

struct ApduCommand {
    Bytes data;                            // fewer than 256 bytes
    std::array<std::uint8_t, 4> header{};  // CLA INS P1 P2
};

struct ApduResponse {
    Bytes data;
    StatusWord sw;
};

// Encodes header [Lc data] (never Le) and splits the reply into data and status word.
Result<ApduResponse> transmit_short_apdu(Transport& transport, const ApduCommand& command);

// As above, demanding 9000. `label` must be one of the static command labels: the error keeps
// a view of it.
Result<Bytes> send_command(Transport& transport, std::string_view label,
                           const ApduCommand& command);

}  // namespace pavon7
