// The inotify backend's bookkeeping parts, without the kernel.

#include <gtest/gtest.h>

#include "fswatch/linux/move_pairer.h"
#include "fswatch/linux/owner_cache.h"
#include "fswatch/linux/retired_watches.h"

namespace corvd::fswatch::linux_inotify {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock::time_point;

TEST(OwnerCacheTest, TellsAnOwnerChangeOnlyForAFileSeenBefore) {
    OwnerCache cache(3);
    EXPECT_FALSE(cache.changed(1, 10, {1000, 1000}));  // first sight: remembered
    EXPECT_FALSE(cache.changed(1, 10, {1000, 1000}));
    EXPECT_TRUE(cache.changed(1, 10, {0, 1000}));
    EXPECT_FALSE(cache.changed(1, 10, {0, 1000}));  // the new owner is remembered
    EXPECT_TRUE(cache.changed(1, 10, {0, 0}));      // a group change counts too
    EXPECT_FALSE(cache.changed(2, 10, {5, 5}));     // another device, another file
    cache.remember(1, 11, {7, 7});
    EXPECT_TRUE(cache.changed(1, 11, {8, 7}));
    // Full: forgets everything rather than growing.
    cache.remember(1, 12, {1, 1});
    EXPECT_FALSE(cache.changed(1, 10, {9, 9}));
}

TEST(RetiredWatchesTest, EventsOfRetiredWatchesAreExpectedForASecondAfterTheirEnd) {
    RetiredWatches retired;
    const Steady t0 = Steady{} + 1h;
    EXPECT_FALSE(retired.expected(4, t0));  // never ours: events were lost
    retired.removed(4);
    EXPECT_TRUE(retired.expected(4, t0 + 1h));  // until its IN_IGNORED, however long
    retired.ignored(4, t0);
    EXPECT_TRUE(retired.expected(4, t0 + 900ms));
    EXPECT_FALSE(retired.expected(4, t0 + 1100ms));
    // The kernel may hand the same number out again and drop it again.
    retired.ignored(5, t0);
    retired.ignored(5, t0 + 800ms);
    EXPECT_TRUE(retired.expected(5, t0 + 1500ms));
    EXPECT_FALSE(retired.expected(5, t0 + 1900ms));
}

TEST(MovePairerTest, PairsByCookieAndGivesUpOnUnpairedHalves) {
    MovePairer moves;
    const Steady t0 = Steady{} + 1h;
    EXPECT_FALSE(moves.nextDue());
    moves.departed({7, 100, 3, t0, 1, "a"});
    moves.departed({8, 101, 4, t0 + 2ms, 1, "b"});
    EXPECT_EQ(moves.nextDue(), t0 + MovePairer::kPairing);

    const auto paired = moves.take(8);
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->node, 101u);
    EXPECT_EQ(paired->fromName, "b");
    EXPECT_FALSE(moves.take(8));

    EXPECT_TRUE(moves.unpaired(t0 + 4ms, false).empty());  // still in time
    const auto gone = moves.unpaired(t0 + 5ms, false);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].cookie, 7u);
    EXPECT_TRUE(moves.empty());

    moves.departed({9, 102, 5, t0, 1, "c"});
    moves.departed({10, 103, 6, t0, 1, "d"});
    const auto found = moves.takeIf([](const MovePairer::Move& m) { return m.node == 103; });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->cookie, 10u);
    EXPECT_EQ(moves.unpaired(t0, true).size(), 1u);  // all, in time or not
}

}  // namespace
}  // namespace corvd::fswatch::linux_inotify
