#include "fswatch/rescan_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvd::fswatch {
namespace {

using namespace std::chrono_literals;
using Steady = RescanSchedule::SteadyTime;
using Wall = RescanSchedule::WallTime;

TEST(RescanScheduleTest, LossesWhileOneIsPendingJoinItFromTheEarliestTime) {
    RescanSchedule schedule;
    const Steady t0 = Steady{} + 1h;
    const Wall w0 = Wall{} + 1000h;
    EXPECT_TRUE(schedule.request(w0, t0));
    EXPECT_EQ(schedule.due(), t0 + 20ms);
    EXPECT_FALSE(schedule.request(w0 - 3s, t0 + 1ms));  // joins; said once
    EXPECT_FALSE(schedule.request(w0 + 3s, t0 + 2ms));
    EXPECT_EQ(schedule.due(), t0 + 20ms);
    EXPECT_EQ(schedule.begin(), w0 - 3s - RescanSchedule::kMargin);
    EXPECT_FALSE(schedule.pending());
}

TEST(RescanScheduleTest, BacksOffWhileLossesKeepComingAndRecoversAfterQuiet) {
    RescanSchedule schedule;
    Steady now = Steady{} + 1h;
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(schedule.request(Wall{}, now));
        delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(schedule.due() - now));
        now = schedule.due();
        schedule.begin();
        schedule.end(now);
        now += 10ms;  // the next loss comes at once
    }
    // Each wait is twice the last plus 50 ms, up to 5 s.
    const std::vector<std::chrono::milliseconds> expected = {20ms,   90ms,   230ms,  510ms,
                                                             1070ms, 2190ms, 4430ms, 5000ms};
    EXPECT_EQ(delays, expected);
    // After a quiet spell the first delay is short again.
    now += 6s;
    ASSERT_TRUE(schedule.request(Wall{}, now));
    EXPECT_EQ(schedule.due() - now, 20ms);
    // Deferring moves the due time only.
    schedule.defer(now + 1s);
    EXPECT_TRUE(schedule.pending());
    EXPECT_EQ(schedule.due(), now + 1s);
}

}  // namespace
}  // namespace corvd::fswatch
