#pragma once

#include <chrono>
#include <deque>
#include <unordered_set>
#include <utility>

namespace corvd::fswatch::linux_inotify {

/// Watch descriptors we are done with whose events may still arrive: those we removed,
/// until their IN_IGNORED, and those whose IN_IGNORED came within the last second (an event
/// already under way in the kernel when a watch went can arrive after it). An event for
/// any other unknown descriptor means events were lost.
class RetiredWatches {
  public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    /// We removed `wd`.
    void removed(int wd) { removed_.insert(wd); }

    /// The kernel is done with `wd` (its IN_IGNORED came at `now`).
    void ignored(int wd, SteadyTime now);

    /// Whether an event for the unknown descriptor `wd` arriving at `now` is one of these.
    bool expected(int wd, SteadyTime now);

  private:
    void forgetBefore(SteadyTime when);

    std::unordered_set<int> removed_;
    std::deque<std::pair<int, SteadyTime>> lately_;  // oldest first
    std::unordered_multiset<int> latelyWds_;
};

}  // namespace corvd::fswatch::linux_inotify
