/*
 * Feeds scripted arrivals to a NotificationThrottle and checks, after each one, whether it was
 * given a bubble of its own and what its folder's summary then holds. A story is a list of
 * arrivals played in order against a throttle made for that story, so no count carries over from
 * one story to the next. Arrival times are offsets added to a single start point and passed in, so
 * a story that spans 20 seconds needs no waiting.
 */
#include "app/notification_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct Arrival {
    std::chrono::milliseconds at;
    QString folder;
    bool critical;
    bool own;        // expected: a bubble of its own
    int summarized;  // expected: the folder's summary count afterwards
    // Left out by stories that stay within one flood. In the last story the arrival at 20003ms
    // raises it from 0 to 1, while the count starts over at 1 instead of going on to 2.
    int flood = 0;   // expected: the folder's flood number afterwards
};

TEST(NotificationThrottleTest, AFewBubblesPerFolderThenOneSummaryPerFlood) {
    struct FolderStory {
        std::string name;
        std::vector<Arrival> arrivals;
    };
    const QString app = "/src/app";
    const QString lib = "/src/lib";
    const std::vector<FolderStory> stories = {
        {"three of their own, then the summary counts",
         {{0ms, app, false, true, 0},
          {1ms, app, false, true, 0},
          {2ms, app, false, true, 0},
          {3ms, app, false, false, 1},
          {4ms, app, false, false, 2}}},
        {"folders are counted apart",
         {{0ms, app, false, true, 0},
          {1ms, app, false, true, 0},
          {2ms, app, false, true, 0},
          {3ms, lib, false, true, 0},
          {4ms, app, false, false, 1}}},
        {"critical ones get their own bubble until they too exceed the limit",
         {{0ms, app, false, true, 0},
          {1ms, app, false, true, 0},
          {2ms, app, false, true, 0},
          {3ms, app, true, true, 0},
          {4ms, app, true, true, 0},
          {5ms, app, true, true, 0},
          {6ms, app, true, false, 1},
          {7ms, app, false, false, 2}}},
        {"the window slides",
         {{0ms, app, false, true, 0},
          {1ms, app, false, true, 0},
          {2ms, app, false, true, 0},
          {3ms, app, false, false, 1},
          {10001ms, app, false, true, 1}}},
        {"a flood after a quiet window starts a new summary",
         {{0ms, app, false, true, 0},
          {1ms, app, false, true, 0},
          {2ms, app, false, true, 0},
          {3ms, app, false, false, 1, 0},
          {20000ms, app, false, true, 1, 0},
          {20001ms, app, false, true, 1, 0},
          {20002ms, app, false, true, 1, 0},
          {20003ms, app, false, false, 1, 1}}},
    };
    for (const FolderStory& story : stories) {
        NotificationThrottle throttle;
        const auto start = NotificationThrottle::Clock::now();
        for (std::size_t i = 0; i < story.arrivals.size(); ++i) {
            const Arrival& a = story.arrivals[i];
            const std::string where = story.name + ", arrival " + std::to_string(i);
            // admit() has to come before the two summary() calls, which are expected to include
            // this arrival already: in the first story the one at 3ms is refused here and counted
            // as 1 below.
            EXPECT_EQ(throttle.admit(a.folder, a.critical, start + a.at), a.own) << where;
            EXPECT_EQ(throttle.summary(a.folder).count, a.summarized) << where;
            EXPECT_EQ(throttle.summary(a.folder).flood, a.flood) << where;
        }
    }
}

}  // namespace
}  // namespace corvane
