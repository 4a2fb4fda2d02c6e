#pragma once

// A stand-in for the desktop shell: it records what reaches the page (events, window requests,
// answers) in one ordered log and drains the command layer the way the main loop would.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pavon7_gui/command_layer.hpp"

namespace pavon7_gui::testing {

using Json = nlohmann::json;

class RecordingShell final : public Shell {
  public:
    void wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        cv_.notify_all();
    }

    bool emit(std::string_view event, const std::string& payload_json) override {
        log.push_back(std::string(event) + " " + payload_json);
        return emit_succeeds;
    }
    bool window_exists(std::string_view label) override { return has_window && label == "main"; }
    bool hide_window(std::string_view label) override {
        log.push_back("hide " + std::string(label));
        return true;
    }
    bool show_window(std::string_view label) override {
        log.push_back("show " + std::string(label));
        return true;
    }
    bool focus_window(std::string_view label) override {
        log.push_back("focus " + std::string(label));
        return true;
    }

    // Blocks until woken or the deadline passes; true when woken.
    bool wait_for_wake(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        const bool woken = cv_.wait_until(lock, deadline, [this] { return woken_; });
        woken_ = false;
        return woken;
    }

    // Touched only on the draining (test) thread.
    std::vector<std::string> log;
    bool emit_succeeds = true;
    bool has_window = true;

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

// An environment with a fixed clock unless a test sets one.
inline Environment test_environment() {
    Environment env = Environment::system();
    return env;
}

// How long a command may take before it counts as hung: far above what ASan and a machine at
// load 20 make of the few seconds the slowest one takes.
inline constexpr std::chrono::seconds HANG_LIMIT{240};

class Harness {
  public:
    explicit Harness(Environment env = test_environment()) : layer(shell, std::move(env)) {}

    // Calls a command with a JSON argument object and waits for its answer.
    Reply call(const std::string& command, Json args = Json::object(),
               std::chrono::seconds limit = HANG_LIMIT) {
        return dispatch(Call{command, std::move(args), {}, {}}, limit);
    }

    // Calls a command with a raw body and headers.
    Reply call_raw(const std::string& command, pavon7::Bytes body, Headers headers = {},
                   std::chrono::seconds limit = HANG_LIMIT) {
        return dispatch(Call{command, std::move(body), std::move(headers), {}}, limit);
    }

    // The log entries of the "apdu" events, in order, as their payload texts.
    std::vector<std::string> apdu_lines() const {
        std::vector<std::string> lines;
        for (const auto& entry : shell.log) {
            if (entry.rfind("apdu ", 0) == 0) lines.push_back(Json::parse(entry.substr(5)));
        }
        return lines;
    }

    RecordingShell shell;
    CommandLayer layer;

  private:
    Reply dispatch(Call call, std::chrono::seconds limit) {
        std::optional<Reply> answer;
        int answers = 0;
        call.responder = Responder([&](Reply reply) {
            ++answers;
            shell.log.push_back("answer");
            answer = std::move(reply);
        });
        layer.handle(std::move(call));
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!answer) {
            layer.drain();
            if (answer) break;
            if (!shell.wait_for_wake(deadline) && !answer) {
                layer.drain();
                if (!answer) {
                    ADD_FAILURE() << "no answer within the time limit";
                    return Reply::failure("<no answer>");
                }
            }
        }
        // Whatever the task queued before its answer has been delivered by now.
        EXPECT_EQ(answers, 1);
        return *answer;
    }
};

// Shorthands for expectations on answers.
inline ::testing::AssertionResult answered_ok(const Reply& reply, const std::string& json) {
    if (reply.ok() && reply.content() == json) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (reply.ok() ? "answered " : "failed with ")
                                         << reply.content() << ", expected " << json;
}

inline ::testing::AssertionResult failed_with(const Reply& reply, const std::string& text) {
    if (!reply.ok() && reply.content() == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (reply.ok() ? "answered " : "failed with ")
                                         << reply.content() << ", expected error " << text;
}

}  // namespace pavon7_gui::testing
