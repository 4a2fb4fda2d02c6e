#pragma once

#include <gtk/gtk.h>

namespace pavon7_shell {

// The window icon in every size the program carries; any failure leaves the window without
// one, silently.
void set_window_icon(GtkWindow* window);

}  // namespace pavon7_shell
