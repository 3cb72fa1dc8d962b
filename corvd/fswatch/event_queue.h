#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "fswatch/change_event.h"

namespace corvd::fswatch {

/// The bounded hand-over between the watcher (producer) and its consumer.
///
/// `push` never blocks: when the queue is full the event goes to a bounded overflow queue
/// that nobody reads, and when that is full too the event is lost. The consumer waits for
/// the next event and a cancellation signal together with `next`. All members are safe to
/// call from any thread.
class EventQueue {
  public:
    /// Where a pushed event went.
    enum class PushResult { Queued, Overflowed, Lost, Closed };

    EventQueue(std::size_t capacity, std::size_t overflowCapacity);

    /// Appends `event` without blocking; see `PushResult`.
    PushResult push(ChangeEvent event);

    /// Closes the queue: waiting consumers wake, later pushes are refused, and once the
    /// queued events are taken `next` reports the end.
    void close();

    /// What `next` found.
    enum class Wait { Event, Closed, Cancelled };

    /// Blocks until an event is queued (moved into `out`), the queue is closed and empty,
    /// or `stop` is requested. When both an event and a stop are ready either may win.
    Wait next(std::stop_token stop, ChangeEvent& out);

    /// Takes the next queued event without waiting, if there is one.
    std::optional<ChangeEvent> tryNext();

    /// Number of events set aside in the overflow queue.
    std::size_t overflowed() const;

    /// Number of events waiting for the consumer.
    std::size_t size() const;

    /// How many events the queue holds at most.
    std::size_t capacity() const { return capacity_; }

  private:
    const std::size_t capacity_;
    const std::size_t overflowCapacity_;
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<ChangeEvent> events_;
    std::deque<ChangeEvent> overflow_;
    bool closed_ = false;
};

}  // namespace corvd::fswatch
