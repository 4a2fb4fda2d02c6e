/*
 * Runs tasks on detached threads that grow on demand up to a cap, and provides Places, a
 * first-come gate over a fixed number of places. spawn takes the next id, or reserve_id gives one
 * ahead for spawn(id, task). enqueue queues the task and starts a worker when idle ones are too
 * few. Workers take tasks in queue order, pass exceptions to task.abnormal as text, and exit after
 * idle_timeout_ without work or once stopping. shutdown cancels queued tasks; the destructor then
 * waits until threads_ reaches zero.
 */
#include "pavon7_gui/worker_pool.hpp"

#include <fmt/format.h>

#include <system_error>

#include "quote.hpp"

namespace pavon7_gui {

std::string task_failed_text(TaskId id, std::string_view message) {
    return fmt::format("task {} panicked with message {}", id, quote_text(message));
}

std::string task_failed_text(TaskId id) {
    return fmt::format("task {} panicked", id);
}

std::string task_cancelled_text(TaskId id) {
    return fmt::format("task {} was cancelled", id);
}

// A cap of zero is treated as one thread.
WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

// Running tasks finish first, since workers check stopping_ only between tasks.
WorkerPool::~WorkerPool() {
    shutdown();
    std::unique_lock lock(mutex_);
    all_done_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::shutdown() {
    std::deque<Queued> cancelled;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Cancelled tasks are reported after the lock is released, so an abnormal callback that
        // calls spawn does not block on mutex_.
        cancelled.swap(queue_);
    }
    work_ready_.notify_all();
    for (auto& item : cancelled) {
        if (item.task.abnormal) item.task.abnormal(task_cancelled_text(item.id));
    }
}

TaskId WorkerPool::spawn(Task task) {
    std::unique_lock lock(mutex_);
    const TaskId id = next_id_++;
    enqueue(std::move(lock), id, std::move(task));
    return id;
}

void WorkerPool::spawn(TaskId id, Task task) {
    enqueue(std::unique_lock(mutex_), id, std::move(task));
}

void WorkerPool::enqueue(std::unique_lock<std::mutex> lock, TaskId id, Task task) {
    if (stopping_) {
        lock.unlock();
        if (task.abnormal) task.abnormal(task_cancelled_text(id));
        return;
    }
    queue_.push_back({id, std::move(task)});
    // A thread starts only when idle workers are fewer than queued tasks: 2 idle and 3 queued
    // starts one, if the cap allows.
    if (idle_ < queue_.size() && threads_ < max_threads_) {
        try {
            // threads_ grows only after the thread exists; detached threads are counted through
            // threads_ and all_done_.
            std::thread(&WorkerPool::worker_loop, this).detach();
            ++threads_;
        } catch (const std::system_error& e) {
            // No new thread: a running worker will take the task later. With no worker at all
            // nothing ever would, so the task ends here with the reason.
            if (threads_ == 0) {
                // The task just pushed is the one taken back, since the lock has been held since
                // the push.
                Queued item = std::move(queue_.back());
                queue_.pop_back();
                lock.unlock();
                if (item.task.abnormal) {
                    item.task.abnormal(task_failed_text(
                        id, fmt::format("cannot start a worker thread: {}", e.what())));
                }
                return;
            }
        }
    }
    lock.unlock();
    work_ready_.notify_one();
}

// Shares next_id_ with spawn, so reserved ids never collide with assigned ones.
TaskId WorkerPool::reserve_id() {
    std::lock_guard lock(mutex_);
    return next_id_++;
}

void WorkerPool::execute(Queued& item) {
    try {
        item.task.run(item.id);
    } catch (const std::exception& e) {
        if (item.task.abnormal) item.task.abnormal(task_failed_text(item.id, e.what()));
    } catch (...) {
        if (item.task.abnormal) item.task.abnormal(task_failed_text(item.id));
    }
}

void WorkerPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        // False means the timeout passed with an empty queue and no stop.
        const bool got_work = work_ready_.wait_for(lock, idle_timeout_,
                                                   [this] { return !queue_.empty() || stopping_; });
        --idle_;
        if (queue_.empty()) {
            // An empty queue after a true wait means a stop; an empty queue after a timeout means
            // idle too long.
            if (stopping_ || !got_work) break;
            continue;
        }
        Queued item = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        execute(item);
        // The finished task is destroyed before relocking, so its captures are released outside
        // the lock.
        item = {};
        lock.lock();
    }
    // The destructor's wait ends when the last worker reaches here.
    --threads_;
    all_done_.notify_all();
}

// A count of zero is treated as one place.
Places::Places(std::size_t count) : free_(count == 0 ? 1 : count) {}

// Tickets serve callers in arrival order: with one place, ticket 0 takes it and ticket 1 waits for
// give_back even if a later caller came first.
Places::Held Places::take() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    freed_.wait(lock, [&] { return serving_ == ticket && free_ > 0; });
    --free_;
    ++serving_;
    lock.unlock();
    // The next in line may find a place too.
    freed_.notify_all();
    return Held(*this);
}

// Fails while anyone holds an unserved ticket, so it never jumps the line; it takes no ticket.
std::optional<Places::Held> Places::try_take() {
    std::lock_guard lock(mutex_);
    if (free_ == 0 || serving_ != next_ticket_) return std::nullopt;
    --free_;
    return Held(*this);
}

void Places::give_back() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    // All waiters are woken because only the one holding ticket serving_ may proceed.
    freed_.notify_all();
}

}  // namespace pavon7_gui
