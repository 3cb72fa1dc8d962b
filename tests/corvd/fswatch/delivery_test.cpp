/*
 * Follows changes from a Batch, which gathers them by path, through Delivery, which filters them
 * and applies the cooldown, into an EventQueue that the tests empty with tryNext. The tests pass
 * the times in themselves, so nothing has to wait for the clock.
 */
#include "fswatch/delivery.h"

#include <gtest/gtest.h>

namespace corvd::fswatch {
namespace {

using namespace std::chrono_literals;

TEST(BatchTest, MergesPerPathInFirstSeenOrder) {
    Batch batch;
    batch.add("/b", bitOf(EventType::Create));
    batch.add("/a", bitOf(EventType::Edit));
    batch.add("/b", bitOf(EventType::Edit));
    // /b was created and then written, and /a was only edited, so no new file is still without
    // content. /c, created next and not yet written, changes that.
    EXPECT_FALSE(batch.awaitsFirstWrite());
    batch.add("/c", bitOf(EventType::Create));
    EXPECT_TRUE(batch.awaitsFirstWrite());
    batch.add("/d", bitOf(EventType::Create), /*isDirectory=*/true);
    const auto entries = batch.take();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].path, "/b");
    EXPECT_EQ(entries[0].types, bitOf(EventType::Create) | bitOf(EventType::Edit));
    EXPECT_EQ(entries[1].path, "/a");
    // take() hands over the entries and leaves the batch ready for use again, as the last test
    // relies on.
    EXPECT_TRUE(batch.empty());
    EXPECT_FALSE(batch.awaitsFirstWrite());
}

TEST(DeliveryTest, OneBatchSharesOneTimeAndDropsSystemFiles) {
    EventQueue queue(16, 16);
    Delivery delivery(queue, 200ms);
    Batch batch;
    batch.add("/r/a", bitOf(EventType::Create) | bitOf(EventType::Edit));
    batch.add("/r/a.swp", bitOf(EventType::Create));
    batch.add("/r/b", bitOf(EventType::Delete));
    const auto time = std::chrono::system_clock::time_point(100s);
    // The result counts events that did not get into the queue. The dropped .swp file is not among
    // them.
    EXPECT_EQ(delivery.deliver(batch.take(), time), 0u);
    const auto first = queue.tryNext();
    const auto second = queue.tryNext();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(queue.tryNext());
    EXPECT_EQ(first->path, "/r/a");
    EXPECT_EQ(first->types, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(first->time, time);
    EXPECT_EQ(second->path, "/r/b");
    EXPECT_EQ(second->time, time);
}

TEST(DeliveryTest, EventThatWasNotQueuedIsNotMergedIntoByTheCooldown) {
    // Room for one event in the queue and one beside it, so three paths in one batch overfill it.
    EventQueue queue(1, 1);
    Delivery delivery(queue, 200ms);
    const auto time = std::chrono::system_clock::time_point(100s);
    Batch batch;
    for (const char* path : {"/r/a", "/r/hook", "/r/c"}) batch.add(path, bitOf(EventType::Create));
    EXPECT_EQ(delivery.deliver(batch.take(), time), 2u);  // one set aside, one lost
    ASSERT_TRUE(queue.tryNext());
    // Reported again within the cooldown (as a rescan does): now it goes through.
    batch.add("/r/hook", bitOf(EventType::Edit));
    // 10 ms is well inside the 200 ms window. Had the cooldown remembered the first attempt as
    // delivered, this event would be merged into one that no reader got.
    EXPECT_EQ(delivery.deliver(batch.take(), time + 10ms), 0u);
    const auto again = queue.tryNext();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, "/r/hook");
}

}  // namespace
}  // namespace corvd::fswatch
