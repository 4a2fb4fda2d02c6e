#include "pavon7_gui/ui_queue.hpp"

namespace pavon7_gui {

void UiQueue::post(std::move_only_function<void()> item) {
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        was_empty = items_.empty();
        items_.push_back(std::move(item));
    }
    // One wake per batch: the drain that follows takes everything queued until then.
    if (was_empty && wake_) wake_();
}

std::size_t UiQueue::drain() {
    std::deque<std::move_only_function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(items_);
    }
    // Each item runs on its own: one that throws never strands the answers queued after it.
    for (auto& item : batch) {
        try {
            item();
        } catch (...) {
        }
    }
    return batch.size();
}

}  // namespace pavon7_gui
