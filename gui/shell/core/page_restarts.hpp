#pragma once

// When the page's web process ends, the window loads the page again in a new one. A process
// that dies again soon after every new start (a page or driver fault that kills it at once)
// would otherwise be restarted without end; after a few such quick restarts in a row the
// window gives up.

#include <chrono>
#include <optional>

namespace pavon7_shell {

class PageRestarts {
  public:
    using Clock = std::chrono::steady_clock;

    // A process that ends this soon after the previous restart counts as a quick death.
    static constexpr std::chrono::seconds QUICK_DEATH{30};
    // Quick restarts in a row that are still tried; the next quick death ends the restarts.
    static constexpr int QUICK_RESTARTS = 3;

    // Called when the web process ended at `now`: whether to load the page again. Once it
    // answers no, it answers no for good.
    bool allow(Clock::time_point now) {
        if (gave_up_) return false;
        if (last_restart_ && now - *last_restart_ < QUICK_DEATH) {
            ++quick_in_a_row_;
        } else {
            quick_in_a_row_ = 0;
        }
        if (quick_in_a_row_ > QUICK_RESTARTS) {
            gave_up_ = true;
            return false;
        }
        last_restart_ = now;
        return true;
    }

  private:
    std::optional<Clock::time_point> last_restart_;
    int quick_in_a_row_ = 0;
    bool gave_up_ = false;
};

}  // namespace pavon7_shell
