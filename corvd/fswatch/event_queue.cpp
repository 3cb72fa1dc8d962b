/*
 * A mutex guards both deques and the closed flag, and a condition variable wakes consumers. Events
 * leave in the order they were queued; those set aside never move back to the main queue.
 */
#include "fswatch/event_queue.h"

namespace corvd::fswatch {

EventQueue::EventQueue(std::size_t capacity, std::size_t overflowCapacity)
    : capacity_(capacity), overflowCapacity_(overflowCapacity) {}

EventQueue::PushResult EventQueue::push(ChangeEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return PushResult::Closed;
        if (events_.size() >= capacity_) {
            // With capacities 2 and 1 and no consumer, pushes one and two are queued, the third
            // overflows and the fourth is lost.
            if (overflow_.size() >= overflowCapacity_) return PushResult::Lost;
            overflow_.push_back(std::move(event));
            return PushResult::Overflowed;
        }
        events_.push_back(std::move(event));
    }
    // Notifying after the lock is released spares the woken consumer a wait for the mutex.
    ready_.notify_one();
    return PushResult::Queued;
}

void EventQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

EventQueue::Wait EventQueue::next(std::stop_token stop, ChangeEvent& out) {
    std::unique_lock lock(mutex_);
    const bool ready = ready_.wait(lock, stop, [this] { return !events_.empty() || closed_; });
    // The wait returns the predicate's value, so false means a stop came with no event queued and
    // the queue still open.
    if (!ready) return Wait::Cancelled;
    // Checked before taking, so events queued before the close are all handed out first.
    if (events_.empty()) return Wait::Closed;
    out = std::move(events_.front());
    events_.pop_front();
    return Wait::Event;
}

std::optional<ChangeEvent> EventQueue::tryNext() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    ChangeEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

std::size_t EventQueue::overflowed() const {
    std::lock_guard lock(mutex_);
    return overflow_.size();
}

}  // namespace corvd::fswatch
