#include "rules/bounded_check.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "child_process.h"

namespace corvd {
namespace {

using namespace std::chrono_literals;

// Holds the checks that wait on it until opened, as a file system that does not answer.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

TEST(BoundedCheckTest, AnswersInTimeOrGivesUpAndRefusesWhileTooManyAreOverdue) {
    EXPECT_EQ(runBounded([] { return true; }, 10s), std::optional<bool>(true));
    EXPECT_EQ(runBounded([] { return false; }, 10s), std::optional<bool>(false));
    auto gate = std::make_shared<Gate>();
    const auto stuck = [gate] {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        return true;
    };
    for (int i = 0; i < kMaxOverdueChecks; ++i) EXPECT_EQ(runBounded(stuck, 50ms), std::nullopt);
    // Even a check that would answer at once is not started while so many hang.
    EXPECT_EQ(runBounded([] { return true; }, 10s), std::nullopt);
    gate->release();
    EXPECT_TRUE(corvtest::eventually([] { return runBounded([] { return true; }, 10s) == true; }));
}

}  // namespace
}  // namespace corvd
