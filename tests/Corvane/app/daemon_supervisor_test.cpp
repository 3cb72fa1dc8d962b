/*
 * Plays scripted stories of starts, ends, failed starts and stability checks against a
 * DaemonSupervisor and compares its answers with those each step expects. Times are passed in as
 * computed time points, so a story of a minute or more runs without sleeping. Each story gets a
 * fresh supervisor, which carries state from step to step, so the order of steps within a story
 * matters.
 */
#include "app/daemon_supervisor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = DaemonSupervisor::Clock;

// One step of a daemon's life, `at` after the start of the story.
struct Step {
    enum Kind { Start, End, StartFails, Check } kind;
    std::chrono::milliseconds at;
    // What the supervisor answers: for End and StartFails the restart delay and whether to
    // tell the user it stopped; for Check whether to tell the user it is back.
    std::chrono::milliseconds restartIn{0};
    bool announce = false;
};

struct Story {
    std::string name;
    std::vector<Step> steps;
};

// The first quick end or failed start is answered with 0 ms, the second with 500 ms and the
// announcement, and later ones with double the last delay; 16000 ms would double to 32000 ms, so
// 30000 ms is the cap. Failures in the cap story come 1 s apart, sooner than the delays given, so
// the delay follows the count of failures and not the time waited.
TEST(DaemonSupervisorTest, RestartsAtOnceThenBacksOffAndTellsOncePerOutage) {
    const std::vector<Story> stories = {
        {"ends after running a while: started again at once, nobody told",
         {{Step::Start, 0ms},
          {Step::End, 60s, 0ms, false},
          {Step::Start, 60s},
          {Step::Check, 70s, 0ms, false}}},
        {"keeps ending: 0.5 s, 1 s, 2 s ..., told once",
         {{Step::Start, 0ms},
          {Step::End, 1s, 0ms, false},
          {Step::Start, 1s},
          {Step::End, 2s, 500ms, true},
          {Step::Start, 2500ms},
          {Step::End, 3s, 1000ms, false},
          {Step::Start, 4s},
          {Step::End, 5s, 2000ms, false},
          {Step::Start, 7s},
          {Step::End, 8s, 4000ms, false}}},
        {"the back-off stops at 30 s",
         {{Step::StartFails, 0ms, 0ms, false},
          {Step::StartFails, 1s, 500ms, true},
          {Step::StartFails, 2s, 1000ms, false},
          {Step::StartFails, 3s, 2000ms, false},
          {Step::StartFails, 4s, 4000ms, false},
          {Step::StartFails, 5s, 8000ms, false},
          {Step::StartFails, 6s, 16000ms, false},
          {Step::StartFails, 7s, 30000ms, false},
          {Step::StartFails, 8s, 30000ms, false}}},
        {"back once it lasts 10 s, told once; a later outage is told again",
         {{Step::Start, 0ms},
          {Step::End, 1s, 0ms, false},
          {Step::Start, 1s},
          {Step::End, 2s, 500ms, true},
          {Step::Start, 2500ms},
          {Step::Check, 12s, 0ms, false},  // 9.5 s: not yet
          {Step::Check, 12500ms, 0ms, true},
          {Step::Check, 20s, 0ms, false},
          {Step::End, 30s, 0ms, false},  // it ran 27.5 s: at once, nobody told
          {Step::Start, 30s},
          {Step::End, 31s, 500ms, true}}},
        {"a quick end after a long run is a first end",
         {{Step::Start, 0ms},
          {Step::End, 1s, 0ms, false},
          {Step::Start, 1s},
          {Step::Check, 11s, 0ms, false},
          {Step::End, 12s, 0ms, false},
          {Step::Start, 12s},
          {Step::End, 13s, 500ms, true}}},
    };
    for (const Story& story : stories) {
        DaemonSupervisor supervisor;
        const Clock::time_point start = Clock::now();
        for (std::size_t i = 0; i < story.steps.size(); ++i) {
            const Step& step = story.steps[i];
            const Clock::time_point now = start + step.at;
            // The stories share the same expectations, so the name and zero-based step index are
            // what identify a failing row.
            const std::string where = story.name + ", step " + std::to_string(i);
            switch (step.kind) {
                case Step::Start:
                    supervisor.started(now);
                    break;
                case Step::End:
                case Step::StartFails: {
                    const auto after =
                        step.kind == Step::End ? supervisor.ended(now) : supervisor.failedToStart(now);
                    EXPECT_EQ(after.restartIn, step.restartIn) << where;
                    EXPECT_EQ(after.announceStopped, step.announce) << where;
                    // An implication: stopped() is checked only where an announcement is expected.
                    // Silent steps leave it open, since a silent end can also fall within an
                    // outage already told.
                    EXPECT_TRUE(!step.announce || supervisor.stopped()) << where;
                    break;
                }
                case Step::Check:
                    // Asking uses up the news: a start at 2.5 s gives true at 12.5 s, exactly 10 s
                    // later, then false at 20 s in the same run. Call it once per step.
                    EXPECT_EQ(supervisor.becameStable(now), step.announce) << where;
                    break;
            }
        }
    }
}

}  // namespace
}  // namespace corvane
