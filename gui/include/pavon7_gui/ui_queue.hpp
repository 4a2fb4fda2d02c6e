#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace pavon7_gui {

// The one ordered road from worker threads to the UI thread. Everything a task sends to the
// page (trace events, window requests, its answer) goes through here, so a job's events always
// arrive before its answer.
class UiQueue {
  public:
    explicit UiQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    // Any thread.
    void post(std::move_only_function<void()> item);

    // UI thread: runs the items queued so far, in order; returns how many ran. Items posted
    // while it runs wait for the next drain (the shell is woken for them).
    std::size_t drain();

  private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<std::move_only_function<void()>> items_;
};

}  // namespace pavon7_gui
