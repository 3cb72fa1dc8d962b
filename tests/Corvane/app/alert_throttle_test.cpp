// corvd's alerts: which of its standard error lines are alerts, and how many reach the desktop.

#include "app/alert_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/daemon_runner.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Verdict = AlertThrottle::Verdict;

// Checks the two decisions between a line corvd writes on standard error and a desktop bubble.
// corvdAlert() takes the message out of a line whose stamp is followed directly by the bell
// marker; AlertThrottle::admit() then rules whether a message is shown by itself, dropped as a
// repeat or merely counted. Both tests run through tables. The throttle is handed the time of each
// arrival, so an hour passes without waiting, and each story gets a fresh throttle because a
// verdict depends on what came before.
TEST(CorvdAlertTest, OnlyTheBellMarkerRightAfterTheStampIsAnAlert) {
    const struct {
        const char* line;
        // std::nullopt stands for a line that is no alert, and a bell line with nothing after "[.]
        // " counts as one of those, so no empty bubble can come of it. The "[.] " itself is
        // optional and is not part of the message.
        std::optional<QString> message;
    } cases[] = {
        {"[2026-12-17 08:00:00.123] \U0001F514 [.] /mnt/x does not answer; corvd skips it until it does",
         "/mnt/x does not answer; corvd skips it until it does"},
        {"[2026-12-17 08:00:00.123] \U0001F514 State of /home/u/src was not written by a corvd that Corvane "
         "started",
         "State of /home/u/src was not written by a corvd that Corvane started"},
        {"[2026-12-17 08:00:00.123] \U0001F6A8 [.] inotify_init1: Too many open files", std::nullopt},
        {"[2026-12-17 08:00:00.123] \u26A0\uFE0F [.] cannot read /x", std::nullopt},
        {"[2026-12-17 08:00:00.123] \u26A0\uFE0F [.] a name with ] \U0001F514 in it", std::nullopt},
        {"corvd: watching [/src] \U0001F514 x", std::nullopt},
        {"\U0001F514 [.] no stamp", std::nullopt},
        {"[2026-12-17 08:00:00.123] \U0001F514 [.] ", std::nullopt},
        {"Starting corvd...", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(corvdAlert(QString::fromUtf8(c.line)), c.message) << c.line;
}

TEST(AlertThrottleTest, ATextIsToldOncePerHourAndAFloodIsCounted) {
    struct TextArrival {
        std::chrono::minutes at;
        const char* message;
        Verdict verdict;
        // The count outlives its window: in the second story it is still 3 when "i" is told at 11
        // minutes. In the last story "l" at 13 minutes starts again at 1, under flood 1.
        int counted;  // expected afterwards
        int flood = 0;
    };
    const struct {
        const char* name;
        std::vector<TextArrival> arrivals;
    } stories[] = {
        {"a repeat within the hour is dropped, after it told again",
         {{0min, "a", Verdict::Own, 0},
          {30min, "a", Verdict::Repeat, 0},
          {59min, "a", Verdict::Repeat, 0},
          {61min, "a", Verdict::Own, 0}}},
        {"five of their own per ten minutes, the rest counted",
         {{0min, "a", Verdict::Own, 0},
          {0min, "b", Verdict::Own, 0},
          {1min, "c", Verdict::Own, 0},
          {1min, "d", Verdict::Own, 0},
          {2min, "e", Verdict::Own, 0},
          {2min, "f", Verdict::Counted, 1},
          {3min, "g", Verdict::Counted, 2},
          {3min, "a", Verdict::Repeat, 2},
          {9min, "h", Verdict::Counted, 3},
          {11min, "i", Verdict::Own, 3}}},
        {"a text counted, never told, may be told later",
         {{0min, "a", Verdict::Own, 0},
          {0min, "b", Verdict::Own, 0},
          {0min, "c", Verdict::Own, 0},
          {0min, "d", Verdict::Own, 0},
          {0min, "e", Verdict::Own, 0},
          {1min, "f", Verdict::Counted, 1},
          {11min, "f", Verdict::Own, 1}}},
        {"a quiet window starts a new summary",
         {{0min, "a", Verdict::Own, 0},
          {0min, "b", Verdict::Own, 0},
          {0min, "c", Verdict::Own, 0},
          {0min, "d", Verdict::Own, 0},
          {0min, "e", Verdict::Own, 0},
          {1min, "f", Verdict::Counted, 1, 0},
          {12min, "g", Verdict::Own, 1, 0},
          {12min, "h", Verdict::Own, 1, 0},
          {12min, "i", Verdict::Own, 1, 0},
          {12min, "j", Verdict::Own, 1, 0},
          {12min, "k", Verdict::Own, 1, 0},
          {13min, "l", Verdict::Counted, 1, 1}}},
    };
    for (const auto& story : stories) {
        SCOPED_TRACE(story.name);
        AlertThrottle throttle;
        // Far from the clock's epoch, so that a default time_point cannot pass for something told
        // shortly before minute 0.
        const AlertThrottle::Clock::time_point start{std::chrono::hours(1000)};
        for (const TextArrival& arrival : story.arrivals) {
            SCOPED_TRACE(arrival.message);
            EXPECT_EQ(throttle.admit(arrival.message, start + arrival.at), arrival.verdict);
            // Read after admit(), which is what moves both numbers.
            EXPECT_EQ(throttle.counted(), arrival.counted);
            EXPECT_EQ(throttle.flood(), arrival.flood);
        }
    }
}

}  // namespace
}  // namespace corvane
