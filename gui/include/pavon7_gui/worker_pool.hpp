#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pavon7_gui {

// The number by which the pool names a task in its texts for an abnormal end.
using TaskId = std::uint64_t;

// Texts for a task that ended abnormally.
std::string task_failed_text(TaskId id, std::string_view message);  // with a message
std::string task_failed_text(TaskId id);                            // without one
std::string task_cancelled_text(TaskId id);

// Runs a blocking job on the current worker and turns an exception escaping it into the text
// of a failed task. Jobs report expected failures as values; an exception here is a fault.
template <typename F>
auto run_blocking(TaskId id, F&& job) -> std::expected<decltype(job()), std::string>;

// Background tasks of the command layer. Threads are started on demand, so a job that waits
// for a token never holds up the page's reader poll, and end after a while without work.
class WorkerPool {
  public:
    struct Task {
        // Runs on a worker thread.
        std::function<void(TaskId)> run;
        // Runs instead of `run`, or after it threw, with the text for that end.
        std::function<void(std::string)> abnormal;
    };

    explicit WorkerPool(std::size_t max_threads = 64,
                        std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    // Stops taking tasks, cancels the ones not started and waits for the running ones.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    TaskId spawn(Task task);
    // Runs work handed on by a task of another pool under that task's number, so the texts of
    // its abnormal end name the call as the page knows it.
    void spawn(TaskId id, Task task);

    // A task number for work that fails outside the pool (an inline command), so its text
    // reads like that of a task.
    TaskId reserve_id();

    // Cancels every task not yet started and refuses new ones (they are cancelled at once).
    void shutdown();

  private:
    struct Queued {
        TaskId id;
        Task task;
    };
    void enqueue(std::unique_lock<std::mutex> lock, TaskId id, Task task);
    void worker_loop();
    static void execute(Queued& item);

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable all_done_;
    std::deque<Queued> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    TaskId next_id_ = 1;
    bool stopping_ = false;
};

// A fixed number of places for work that must not all run at once: a picture search may take
// hundreds of MiB. Places go to waiting takers in the order they asked; a taker that cannot
// wait gets one only when it overtakes no one. (std::counting_semaphore keeps no order and
// cannot tell whether anyone waits.)
class Places {
  public:
    // A place, given back when it goes.
    class Held {
      public:
        Held(Held&& other) noexcept : places_(std::exchange(other.places_, nullptr)) {}
        Held& operator=(Held&&) = delete;
        ~Held() {
            if (places_ != nullptr) places_->give_back();
        }

      private:
        friend class Places;
        explicit Held(Places& places) : places_(&places) {}
        Places* places_;
    };

    explicit Places(std::size_t count);
    Places(const Places&) = delete;
    Places& operator=(const Places&) = delete;

    // Waits for a place.
    Held take();
    // A place now, or none when every place is taken or someone waits for one.
    std::optional<Held> try_take();

  private:
    void give_back();

    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t free_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

template <typename F>
auto run_blocking(TaskId id, F&& job) -> std::expected<decltype(job()), std::string> {
    using T = decltype(job());
    try {
        if constexpr (std::is_void_v<T>) {
            job();
            return {};
        } else {
            return job();
        }
    } catch (const std::exception& e) {
        return std::unexpected(task_failed_text(id, e.what()));
    } catch (...) {
        return std::unexpected(task_failed_text(id));
    }
}

}  // namespace pavon7_gui
