#pragma once

#include <chrono>

namespace corvd::fswatch {

/// When to rescan after lost events: soon after a first loss, later and later while losses
/// keep coming (so a storm cannot keep the watcher rescanning), and one rescan for any
/// number of losses that come before it starts. Pure bookkeeping; the caller passes the time.
class RescanSchedule {
  public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    /// Entries changed this long before a loss are looked at again: change times are
    /// coarser than the clock.
    static constexpr std::chrono::seconds kMargin{1};

    /// Asks for a rescan of what changed since `since`. True when none was pending yet:
    /// the caller then says why, once.
    bool request(WallTime since, SteadyTime now);

    bool pending() const { return pending_; }

    /// When the pending rescan is due.
    SteadyTime due() const { return due_; }

    /// Puts the pending rescan off until `at` (the consumer has to catch up first).
    void defer(SteadyTime at) { due_ = at; }

    /// Starts the pending rescan; returns the time from which changes count, with the margin.
    WallTime begin();

    /// Notes that the rescan ended at `now`.
    void end(SteadyTime now) { lastEnd_ = now; }

  private:
    bool pending_ = false;
    SteadyTime due_{};
    SteadyTime lastEnd_{};
    std::chrono::milliseconds backoff_{0};
    WallTime since_{};
};

}  // namespace corvd::fswatch
