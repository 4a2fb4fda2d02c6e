#pragma once

#include <string>
#include <string_view>

namespace pavon7_shell {

// The page's content security policy, sent as a response header with the page. Command calls
// go to the page's own origin, so connect-src needs nothing beyond 'self'.
std::string content_security_policy(std::string_view script_policy_hash);

}  // namespace pavon7_shell
