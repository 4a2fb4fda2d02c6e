#pragma once

#include <string>
#include <string_view>

namespace pavon7 {

// Text from outside as a terminal may show it: every character that would act on the terminal
// or reorder the text around it is written as an escape instead. C0 (tab aside), DEL and bytes
// that are not UTF-8 become `\xHH`; C1 and the bidi and invisible format controls (U+061C,
// U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) become `\uHHHH`; a backslash becomes `\\`, so
// that every escape reads one way. Hex digits are lower case.
std::string visible_text(std::string_view text);

}  // namespace pavon7
