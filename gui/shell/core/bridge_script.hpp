#pragma once

#include <string>
#include <string_view>

namespace pavon7_shell {

// The page-side API injected before the page's own scripts: window.__PAVON7__ with
// invoke(command, args?, {headers}?) and listen(event, handler). The run's invoke key is
// written into it as a JSON string.
std::string bridge_script(std::string_view invoke_key);

// The function the native side calls with (name, payload) to deliver an event.
inline constexpr std::string_view EMIT_FUNCTION = "__pavon7Emit";

}  // namespace pavon7_shell
