/*
 * Drives a bounded queue between event producers and one consumer. A push never waits and tells
 * its outcome by its return value, while next blocks until there is an event, a close or a stop
 * request. The first two tests run on one thread; the last two use a second one and hold whichever
 * thread gets there first.
 */
#include "fswatch/event_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvd::fswatch {
namespace {

ChangeEvent event(int i) {
    return ChangeEvent{"/p" + std::to_string(i), {1}, {}};
}

TEST(EventQueueTest, FullQueueOverflowsThenLosesEvents) {
    // Two places in the queue and one set aside: events 1 and 2 fill the queue, 3 takes the spare
    // place and 4 is lost.
    EventQueue queue(2, 1);
    EXPECT_EQ(queue.push(event(1)), EventQueue::PushResult::Queued);
    EXPECT_EQ(queue.push(event(2)), EventQueue::PushResult::Queued);
    EXPECT_EQ(queue.push(event(3)), EventQueue::PushResult::Overflowed);
    EXPECT_EQ(queue.push(event(4)), EventQueue::PushResult::Lost);
    EXPECT_EQ(queue.overflowed(), 1u);
    // The consumer sees the queued events in order; set-aside ones never come back.
    EXPECT_EQ(queue.tryNext()->path, "/p1");
    // Taking /p1 freed a place, so event 5 follows /p2 directly.
    EXPECT_EQ(queue.push(event(5)), EventQueue::PushResult::Queued);
    EXPECT_EQ(queue.tryNext()->path, "/p2");
    EXPECT_EQ(queue.tryNext()->path, "/p5");
    EXPECT_FALSE(queue.tryNext());
}

TEST(EventQueueTest, CloseDeliversWhatIsQueuedThenEnds) {
    EventQueue queue(8, 8);
    queue.push(event(1));
    queue.close();
    EXPECT_EQ(queue.push(event(2)), EventQueue::PushResult::Closed);
    ChangeEvent out;
    // A default stop token can never be triggered, so only an event or the close ends this wait.
    EXPECT_EQ(queue.next({}, out), EventQueue::Wait::Event);
    EXPECT_EQ(out.path, "/p1");
    EXPECT_EQ(queue.next({}, out), EventQueue::Wait::Closed);
}

TEST(EventQueueTest, StopWakesAWaitingConsumer) {
    EventQueue queue(8, 8);
    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    ChangeEvent out;
    EXPECT_EQ(queue.next(stop.get_token(), out), EventQueue::Wait::Cancelled);
    stopper.join();
}

TEST(EventQueueTest, EventPushedFromAnotherThreadWakesTheConsumer) {
    EventQueue queue(8, 8);
    std::thread producer([&] { queue.push(event(7)); });
    ChangeEvent out;
    EXPECT_EQ(queue.next({}, out), EventQueue::Wait::Event);
    EXPECT_EQ(out.path, "/p7");
    producer.join();
}

}  // namespace
}  // namespace corvd::fswatch
