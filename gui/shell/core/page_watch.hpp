#pragma once

// While the page is shown, the window pings its web process now and then. A process whose main
// thread no longer runs (a script that never returns, a media pipeline locked up) never
// answers; after ANSWER_LIMIT without an answer the window ends it, and the restart path loads
// the page again in a new one, as after a crash.

#include <chrono>
#include <cstdint>

namespace pavon7_shell {

class PageWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // How often the window asks (the tick's period) and how long an answer may take. The
    // limit is far above what the page's own work costs on a loaded machine: pings took up
    // to 6 s in the camera tests beside load 55 on 8 cores.
    static constexpr std::chrono::seconds TICK{2};
    static constexpr std::chrono::seconds ANSWER_LIMIT{30};

    enum class Step { Nothing, Ping, EndProcess };

    // A page was committed (true), or the page is going away: a new load, or its process
    // ended (false). Answers to earlier pings no longer count.
    void page_shown(bool shown) {
        shown_ = shown;
        ++generation_;
        waiting_ = false;
    }

    // Every TICK. `visible`: the window is on the screen; a hidden window's page is not
    // watched. Ping answers one generation; EndProcess is answered once per hang.
    Step tick(Clock::time_point now, bool visible) {
        if (!shown_ || !visible) {
            waiting_ = false;
            return Step::Nothing;
        }
        if (!waiting_) {
            waiting_ = true;
            sent_ = now;
            return Step::Ping;
        }
        if (now - sent_ < ANSWER_LIMIT) return Step::Nothing;
        page_shown(false);
        ended_ = true;
        return Step::EndProcess;
    }

    // The generation that a ping sent now belongs to.
    std::uint64_t generation() const { return generation_; }

    // The process answered the ping of `generation`.
    void answered(std::uint64_t generation) {
        if (generation == generation_) waiting_ = false;
    }

    // Whether the process that just ended was ended here; asked once per ending.
    bool take_ended() {
        const bool ended = ended_;
        ended_ = false;
        return ended;
    }

  private:
    bool shown_ = false;
    bool ended_ = false;
    std::uint64_t generation_ = 0;
    bool waiting_ = false;      // a ping has not been answered yet
    Clock::time_point sent_{};  // when it went out
};

}  // namespace pavon7_shell
