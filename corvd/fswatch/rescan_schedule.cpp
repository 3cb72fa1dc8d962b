/*
 * Merges losses into one pending rescan reaching back to the earliest of them, and delays it
 * longer when losses resume soon after the last `end`.
 */
#include "fswatch/rescan_schedule.h"

#include <algorithm>

namespace corvd::fswatch {

namespace {

using namespace std::chrono_literals;

// A loss this soon after the last rescan means losses keep coming.
constexpr auto kStorm = 5s;
constexpr auto kFirstDelay = 20ms;
constexpr auto kLongestDelay = 5s;

}  // namespace

bool RescanSchedule::request(WallTime since, SteadyTime now) {
    if (pending_) {
        since_ = std::min(since_, since);
        return false;
    }
    pending_ = true;
    since_ = since;
    // Without a pause the delays run 20, 90, 230, 510 ms and so on up to 5 s; five quiet seconds
    // after a rescan bring back 20 ms.
    backoff_ = lastEnd_ != SteadyTime{} && now - lastEnd_ < kStorm
                   ? std::min<std::chrono::milliseconds>(backoff_ * 2 + 50ms, kLongestDelay)
                   : std::chrono::milliseconds(kFirstDelay);
    due_ = now + backoff_;
    return true;
}

RescanSchedule::WallTime RescanSchedule::begin() {
    pending_ = false;
    return since_ - kMargin;
}

}  // namespace corvd::fswatch
