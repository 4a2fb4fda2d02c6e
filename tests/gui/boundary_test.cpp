// Faults at the boundary to the shell: every call gets its one answer, every queued item runs.

#include <gmock/gmock.h>

#include <stdexcept>

#include "harness.hpp"
#include "pavon7_gui/ui_queue.hpp"

namespace pavon7_gui::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(Boundary, AnInlineCommandThatThrowsIsAnsweredLikeAFailedTask) {
    Environment env = test_environment();
    env.fill_random = [](std::span<std::uint8_t>) { throw std::runtime_error("no entropy"); };
    Harness harness(std::move(env));
    const Reply reply = harness.call("generate_seed", {{"bytes", 20}});
    EXPECT_FALSE(reply.ok());
    EXPECT_THAT(reply.content(), StartsWith("task "));
    EXPECT_THAT(reply.content(), HasSubstr("panicked with message"));
    EXPECT_THAT(reply.content(), HasSubstr("no entropy"));
    // The layer goes on answering.
    EXPECT_TRUE(answered_ok(harness.call("set_trace", {{"enabled", true}}), "null"));
}

TEST(Boundary, AnItemThatThrowsDoesNotStrandTheOthers) {
    int wakes = 0;
    UiQueue queue([&] { ++wakes; });
    std::vector<int> ran;
    queue.post([&] { ran.push_back(1); });
    queue.post([] { throw std::runtime_error("page gone"); });
    queue.post([&] { ran.push_back(3); });
    EXPECT_EQ(queue.drain(), 3u);
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    // The queue is empty again, so the next item wakes the shell again.
    queue.post([&] { ran.push_back(4); });
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(queue.drain(), 1u);
}

}  // namespace
}  // namespace pavon7_gui::testing
