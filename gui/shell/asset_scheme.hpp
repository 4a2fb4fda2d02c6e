#pragma once

#include "app_window.hpp"

namespace pavon7_shell {

// Serves pavon7://localhost/: the page's assets from the table, command calls under /ipc/.
void register_page_scheme(AppWindow& app);

}  // namespace pavon7_shell
