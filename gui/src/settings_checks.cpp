/*
 * Accepts only the code lengths 4, 6, 8 and 10, and reports any other as an invalid parameter.
 */
#include "settings_checks.hpp"

namespace pavon7_gui {

pavon7::Status check_digits(std::uint8_t digits) {
    if (digits == 4 || digits == 6 || digits == 8 || digits == 10) return {};
    return std::unexpected(pavon7::invalid_parameter("digits must be 4, 6, 8 or 10"));
}

}  // namespace pavon7_gui
