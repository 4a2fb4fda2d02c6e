#include "pavon7/profile.hpp"

namespace pavon7 {

// The one place the build setting enters the code.
const std::string_view FACTORY_CUSTOMER_KEY = PAVON7_FACTORY_CUSTOMER_KEY_VALUE;

}  // namespace pavon7
