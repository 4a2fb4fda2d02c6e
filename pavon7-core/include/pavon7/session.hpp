#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "pavon7/bytes.hpp"
#include "pavon7/crypto.hpp"
#include "pavon7/error.hpp"
#include "pavon7/profile.hpp"
#include "pavon7/transport.hpp"

namespace pavon7 {

// One operation's conversation with the token: the transport and, once `authenticate` has
// succeeded, the session key. Dropping the session releases the card.
class TokenSession {
  public:
    explicit TokenSession(std::unique_ptr<Transport> transport);

    Transport& transport() { return *transport_; }
    bool is_authenticated() const { return session_key_.has_value(); }

    // Secured operations: NotAuthenticated before anything is sent when there is no session key;
    // each command must be answered 9000. Multi-command operations stop at the first failure.
    Status set_config(std::uint8_t profile, const ProfileConfig& config);
    Status set_time(std::uint32_t time);
    Status set_display_timeout(std::uint8_t code);
    Status set_pin(std::string_view pin);  // ENABLE PIN, then SET PIN
    Status remove_pin();
    Status set_seed(std::uint8_t profile, ByteView seed);
    Status set_title(std::uint8_t profile, std::string_view title);
    Status set_customer_key(ByteView new_key);

  private:
    friend Status authenticate(TokenSession& session, ByteView customer_key);

    std::unique_ptr<Transport> transport_;
    std::optional<SessionKey> session_key_;
};

// GET CHALLENGE, then EXTERNAL AUTHENTICATE with the challenge encrypted under the key derived
// from `customer_key`. On any failure an earlier session key stays in place.
Status authenticate(TokenSession& session, ByteView customer_key);

}  // namespace pavon7
