#pragma once

// The opening steps of every token subcommand: the customer key, the wait for a token on a
// reader (with the APDU trace of --verbose), and the probe that refuses other devices.

#include "cli_args.hpp"
#include "cli_error.hpp"
#include "pavon7/bytes.hpp"
#include "pavon7/commands.hpp"
#include "pavon7/session.hpp"
#include "pavon7/transport.hpp"

namespace pavon7::cli {

// Wipes the key bytes when the body that resolved them ends.
class CustomerKey {
  public:
    explicit CustomerKey(Bytes bytes) : bytes_(std::move(bytes)) {}
    CustomerKey(CustomerKey&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    CustomerKey& operator=(CustomerKey&&) = delete;
    ~CustomerKey() { wipe(bytes_); }
    ByteView bytes() const { return bytes_; }

  private:
    Bytes bytes_;
};

CliValue<CustomerKey> resolve_customer_key(const Global& global, bool json);
CliValue<TokenSession> connect_session(const Global& global, bool json);
void print_apdu_trace(TraceEvent event);
CliValue<InfoReply> probe_token(Transport& transport, bool json);

// The token's clock minus this computer's, positive when the token is ahead.
std::int64_t drift_against_now(std::uint32_t token_time);

}  // namespace pavon7::cli
