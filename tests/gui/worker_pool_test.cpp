/*
 * Checks how the worker pool reports its tasks: the text for a task that threw or was cancelled,
 * run_blocking's value-or-error result, and the callbacks given to spawn. A spawned task receives
 * its TaskId through run, while the abnormal callback receives the failure or cancellation text
 * instead. UiQueue is tested here as well: posted items run in order when drained, with one wake
 * callback per batch.
 */
#include "pavon7_gui/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>

#include "pavon7_gui/ui_queue.hpp"

namespace pavon7_gui {
namespace {

TEST(WorkerPool, FaultsAndCancellationsBecomeTheirTexts) {
    EXPECT_EQ(task_failed_text(7, "index out of range"),
              "task 7 panicked with message \"index out of range\"");
    EXPECT_EQ(task_failed_text(8, "say \"hi\"\\\n\x01"),
              "task 8 panicked with message \"say \\\"hi\\\"\\\\\\n\\u{1}\"");
    EXPECT_EQ(task_failed_text(9), "task 9 panicked");
    EXPECT_EQ(task_cancelled_text(10), "task 10 was cancelled");

    EXPECT_EQ(run_blocking(3, [] { return 5; }), 5);
    EXPECT_EQ(run_blocking(3, []() -> int { throw std::length_error("too long"); }).error(),
              "task 3 panicked with message \"too long\"");
    // A thrown value that is not a std::exception has no message to report, so only the bare text
    // is given.
    EXPECT_EQ(run_blocking(4, []() -> int { throw 42; }).error(), "task 4 panicked");
}

TEST(WorkerPool, ATaskThatThrowsIsAnsweredAndThePoolGoesOn) {
    WorkerPool pool;
    std::promise<std::string> abnormal;
    const TaskId id = pool.spawn({.run = [](TaskId) { throw std::runtime_error("boom"); },
                                  .abnormal = [&](std::string t) { abnormal.set_value(t); }});
    // The failing task's text arrives through abnormal. The pool then still runs the next task,
    // whose id is larger than the first.
    EXPECT_EQ(abnormal.get_future().get(), task_failed_text(id, "boom"));

    std::promise<TaskId> ran;
    const TaskId next = pool.spawn({.run = [&](TaskId i) { ran.set_value(i); }, .abnormal = {}});
    EXPECT_EQ(ran.get_future().get(), next);
    EXPECT_GT(next, id);
}

TEST(WorkerPool, ShutdownCancelsTasksNotStartedAndWaitsForRunningOnes) {
    std::vector<std::string> cancelled;
    std::atomic<bool> finished{false};
    {
        // With one worker, the first task holds that worker at the gate, so the second task is
        // still queued when shutdown is called.
        WorkerPool pool(1);
        std::latch started(1);
        std::promise<void> release;
        auto gate = release.get_future().share();
        pool.spawn({.run =
                        [&, gate](TaskId) {
                            started.count_down();
                            gate.wait();
                            finished = true;
                        },
                    .abnormal = {}});
        started.wait();
        const TaskId queued =
            pool.spawn({.run = [](TaskId) { FAIL() << "a cancelled task ran"; },
                        .abnormal = [&](std::string t) { cancelled.push_back(std::move(t)); }});
        // shutdown has to return while the first task is still blocked, because the gate opens
        // only after it. The queued task is cancelled through its abnormal callback. Leaving the
        // scope waits for the running task, which the finished flag confirms.
        pool.shutdown();
        release.set_value();
        EXPECT_EQ(cancelled, std::vector<std::string>{task_cancelled_text(queued)});
        // Refused after shutdown, at once.
        const TaskId late = pool.spawn(
            {.run = [](TaskId) {}, .abnormal = [&](std::string t) { cancelled.push_back(t); }});
        EXPECT_EQ(cancelled.back(), task_cancelled_text(late));
    }
    EXPECT_TRUE(finished);
}

TEST(WorkerPool, ABlockedTaskDoesNotHoldUpTheNext) {
    WorkerPool pool;
    std::promise<void> release;
    auto gate = release.get_future().share();
    pool.spawn({.run = [gate](TaskId) { gate.wait(); }, .abnormal = {}});
    std::promise<void> second;
    pool.spawn({.run = [&](TaskId) { second.set_value(); }, .abnormal = {}});
    EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    // Opening the gate lets the blocked task end, so the pool can be destroyed.
    release.set_value();
}

TEST(UiQueue, RunsItemsInOrderAndWakesOncePerBatch) {
    int wakes = 0;
    UiQueue queue([&] { ++wakes; });
    std::vector<int> seen;
    queue.post([&] { seen.push_back(1); });
    queue.post([&] { seen.push_back(2); });
    // Two posts before any drain cause a single wake. drain returns how many items it ran, and a
    // post after the drain wakes again.
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(queue.drain(), 2u);
    queue.post([&] { seen.push_back(3); });
    EXPECT_EQ(wakes, 2);
    queue.drain();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace pavon7_gui
