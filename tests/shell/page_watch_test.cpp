// When the window pings the page's web process, and when it ends a process that no longer
// answers.

#include "core/page_watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pavon7_shell {
namespace {

using Step = PageWatch::Step;
using std::chrono::seconds;

// The limit in whole seconds, so cases can place ticks just before, at and past it: after a ping
// at 0 with no answer, a tick at LIMIT - 2 gives Nothing and a tick at LIMIT gives EndProcess.
constexpr int LIMIT = static_cast<int>(PageWatch::ANSWER_LIMIT.count());

// One event at a second since the start: a tick (window shown or hidden) with the step it must
// give, an answer to the latest ping or to the one before it, or a page shown or going away.
struct Event {
    // Tick and HiddenTick differ only in the second argument passed to tick (true for a shown
    // window, false for a hidden one); Answer, AnswerOlder, Shown and Gone carry no time.
    enum Kind { Tick, HiddenTick, Answer, AnswerOlder, Shown, Gone } kind;
    int at = 0;
    // Read only for the two tick kinds, so the other events can be written by kind alone.
    Step expect = Step::Nothing;
};

struct Case {
    const char* name;
    std::vector<Event> events;
};

// Each case replays its events in order against one fresh watch, so the watch's state carries from
// event to event within a case but never between cases.
TEST(PageWatch, EndsOnlyAProcessThatLeavesAPingUnansweredTooLong) {
    const Case cases[] = {
        {"an answering process is pinged on every tick and kept",
         {{Event::Shown},
          {Event::Tick, 0, Step::Ping},
          {Event::Answer},
          {Event::Tick, 2, Step::Ping},
          {Event::Answer},
          {Event::Tick, 600, Step::Ping}}},
        {"a ping slower than a tick is waited for; an answer within the limit keeps it",
         {{Event::Shown},
          {Event::Tick, 0, Step::Ping},
          {Event::Tick, 2, Step::Nothing},
          {Event::Tick, LIMIT - 1, Step::Nothing},
          {Event::Answer},
          {Event::Tick, LIMIT + 1, Step::Ping}}},
        {"no answer within the limit ends the process once",
         {{Event::Shown},
          {Event::Tick, 0, Step::Ping},
          {Event::Tick, LIMIT - 2, Step::Nothing},
          {Event::Tick, LIMIT, Step::EndProcess},
          {Event::Tick, LIMIT + 2, Step::Nothing},
          {Event::Tick, 10 * LIMIT, Step::Nothing},
          {Event::Shown},
          {Event::Tick, 10 * LIMIT + 2, Step::Ping}}},
        {"an answer for the page before a reload does not count",
         {{Event::Shown},
          {Event::Tick, 0, Step::Ping},
          {Event::Gone},
          {Event::Shown},
          {Event::Tick, 2, Step::Ping},
          {Event::AnswerOlder},
          {Event::Tick, LIMIT + 2, Step::EndProcess}}},
        {"no page, no ping",
         {{Event::Tick, 0, Step::Nothing},
          {Event::Shown},
          {Event::Gone},
          {Event::Tick, 2, Step::Nothing},
          {Event::Tick, 60, Step::Nothing}}},
        {"a hidden window's page is not watched, and is watched afresh when shown",
         {{Event::Shown},
          {Event::Tick, 0, Step::Ping},
          {Event::HiddenTick, 2, Step::Nothing},
          {Event::HiddenTick, 3 * LIMIT, Step::Nothing},
          {Event::Tick, 3 * LIMIT + 2, Step::Ping},
          {Event::Tick, 4 * LIMIT, Step::Nothing},
          {Event::Tick, 4 * LIMIT + 2, Step::EndProcess}}},
    };
    for (const auto& c : cases) {
        PageWatch watch;
        // Event times are offsets in seconds from a point 1000 s past the clock's epoch.
        const auto start = PageWatch::Clock::time_point{} + seconds(1000);
        // Generations of the two most recent pings; both stay 0 until the first tick that returns
        // Ping.
        std::uint64_t latest = 0, older = 0;
        int i = 0;
        for (const auto& e : c.events) {
            // The failure text names the case and the event's index, because one case holds
            // several expectations.
            const std::string where = std::string(c.name) + ", event " + std::to_string(i++);
            switch (e.kind) {
                case Event::Tick:
                case Event::HiddenTick: {
                    const Step got = watch.tick(start + seconds(e.at), e.kind == Event::Tick);
                    EXPECT_EQ(got, e.expect) << where;
                    // Only a tick that pings records a generation: the previous latest moves to
                    // older, so AnswerOlder replies to the ping before the newest one, as an
                    // answer left over from before a reload would.
                    if (got == Step::Ping) {
                        older = latest;
                        latest = watch.generation();
                    }
                    break;
                }
                case Event::Answer:
                    // Answers with the newest ping's generation; in the slow-answer case this
                    // answer at LIMIT - 1 lets the tick at LIMIT + 1 ping again instead of ending
                    // the process.
                    watch.answered(latest);
                    break;
                case Event::AnswerOlder:
                    watch.answered(older);
                    break;
                case Event::Shown:
                    watch.page_shown(true);
                    break;
                case Event::Gone:
                    // Gone followed by Shown between two pings is how the reload case makes the
                    // earlier generation stale, so its answer does not keep the process.
                    watch.page_shown(false);
                    break;
            }
        }
    }
}

TEST(PageWatch, TellsOnceThatItEndedTheProcess) {
    PageWatch watch;
    const auto start = PageWatch::Clock::time_point{};
    watch.page_shown(true);
    EXPECT_FALSE(watch.take_ended());  // a crash is not its doing
    // The ping happens at exactly start, and the next tick comes a full ANSWER_LIMIT later with no
    // answer in between.
    ASSERT_EQ(watch.tick(start, true), Step::Ping);
    ASSERT_EQ(watch.tick(start + PageWatch::ANSWER_LIMIT, true), Step::EndProcess);
    // take_ended reports true once after an EndProcess and then resets, so the second call returns
    // false.
    EXPECT_TRUE(watch.take_ended());
    EXPECT_FALSE(watch.take_ended());
}

}  // namespace
}  // namespace pavon7_shell
