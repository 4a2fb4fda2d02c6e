#pragma once

// The command layer's view of the shell: wake-ups onto the main loop, events to the page and
// the window requests.

#include <atomic>

#include "app_window.hpp"
#include "pavon7_gui/shell.hpp"

namespace pavon7_shell {

class GtkShell final : public pavon7_gui::Shell {
  public:
    explicit GtkShell(AppWindow& app) : app_(app) {}

    void wake() override;
    bool emit(std::string_view event, const std::string& payload_json) override;
    bool window_exists(std::string_view label) override;
    bool hide_window(std::string_view label) override;
    bool show_window(std::string_view label) override;
    bool focus_window(std::string_view label) override;

  private:
    static gboolean drain_now(gpointer self);
    GtkWidget* window_by_label(std::string_view label) const;

    AppWindow& app_;
    std::atomic<bool> drain_pending_{false};
};

}  // namespace pavon7_shell
