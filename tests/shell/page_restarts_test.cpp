// When the window loads its page again after the web process ended, and when it gives up.

#include "core/page_restarts.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pavon7_shell {
namespace {

using std::chrono::seconds;

struct Case {
    const char* name;
    std::vector<int> deaths;  // seconds since start at which the web process ends
    std::vector<bool> reloads;
};

TEST(PageRestarts, ReloadsUnlessTheProcessKeepsDyingRightAfterEachLoad) {
    const Case cases[] = {
        {"a process that lives long is restarted every time",
         {10, 100, 200, 300, 400, 500, 600},
         {true, true, true, true, true, true, true}},
        {"three quick restarts in a row, then no more, not even much later",
         {10, 11, 12, 13, 14, 1000},
         {true, true, true, true, false, false}},
        {"a long life in between starts the count again",
         {10, 11, 12, 13, 100, 101, 102, 103, 104},
         {true, true, true, true, true, true, true, true, false}},
        {"deaths 29 s after each load are quick",
         {0, 29, 58, 87, 116},
         {true, true, true, true, false}},
        {"deaths 30 s after each load are not",
         {0, 30, 60, 90, 120, 150},
         {true, true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        PageRestarts restarts;
        const auto start = PageRestarts::Clock::time_point{} + seconds(1000);
        std::vector<bool> got;
        for (const int at : c.deaths) got.push_back(restarts.allow(start + seconds(at)));
        EXPECT_EQ(got, c.reloads) << c.name;
    }
}

}  // namespace
}  // namespace pavon7_shell
