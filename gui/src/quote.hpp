#pragma once

#include <string>
#include <string_view>

namespace pavon7_gui {

// A text in double quotes with quotes, backslashes and control characters escaped by
// backslashes; every other character stays as it is. Used in error texts that show a value.
std::string quote_text(std::string_view text);

}  // namespace pavon7_gui
