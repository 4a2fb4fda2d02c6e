#pragma once

#include "app_window.hpp"

namespace pavon7_shell {

// WebDriver control, only behind --automation: it opens an inspector endpoint on loopback.
void allow_automation(AppWindow& app);

}  // namespace pavon7_shell
