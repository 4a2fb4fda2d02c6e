#pragma once

#include <atomic>

namespace pavon7_gui {

// The desktop program's managed state, one per process. The trace switch is the only value
// the command layer shares between threads; each token command loads it once.
struct AppState {
    std::atomic<bool> trace{false};
};

}  // namespace pavon7_gui
