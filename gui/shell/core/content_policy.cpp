/*
 * Builds the policy text, with the page script's hash placed beside 'self' in script-src so that
 * script whose bytes match the hash may run inline.
 */
#include "content_policy.hpp"

#include <fmt/format.h>

namespace pavon7_shell {

std::string content_security_policy(std::string_view script_policy_hash) {
    return fmt::format(
        "default-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data: blob:; "
        "media-src 'self' mediastream: blob:; script-src 'self' {}; connect-src 'self'",
        script_policy_hash);
}

}  // namespace pavon7_shell
