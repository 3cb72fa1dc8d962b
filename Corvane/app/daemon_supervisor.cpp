/*
 * Counts quick ends in a row and turns the count into a restart delay; the caller reports each
 * start and end and passes in the time.
 */
#include "app/daemon_supervisor.h"

#include <algorithm>

namespace corvane {

DaemonSupervisor::AfterEnd DaemonSupervisor::ended(Clock::time_point now) {
    const bool quick = !runningSince_ || now - *runningSince_ < times_.stableAfter;
    runningSince_.reset();
    return afterQuickOrNot(quick);
}

DaemonSupervisor::AfterEnd DaemonSupervisor::failedToStart(Clock::time_point) {
    runningSince_.reset();
    return afterQuickOrNot(true);
}

DaemonSupervisor::AfterEnd DaemonSupervisor::afterQuickOrNot(bool quick) {
    // A run that lasted leaves 1, not 0: its own end restarts at once, and a quick end next is
    // already the second.
    ends_ = quick ? ends_ + 1 : 1;
    AfterEnd after;
    if (ends_ >= 2) {
        // 0.5 s for the second end in a row, doubling from there.
        auto delay = times_.firstBackoff;
        // By default the third end gives 1 s and the eighth 32 s, cut to 30 s below; stopping at
        // the limit keeps a long row from overflowing the delay.
        for (int i = 2; i < ends_ && delay < times_.maxBackoff; ++i) delay *= 2;
        after.restartIn = std::min(delay, times_.maxBackoff);
        after.announceStopped = !announced_;
        announced_ = true;
    }
    return after;
}

std::optional<std::chrono::milliseconds> DaemonSupervisor::untilStable(Clock::time_point now) const {
    if (!runningSince_) return std::nullopt;
    // The cast drops part milliseconds of the elapsed time, so zero is not returned before
    // `becameStable` would agree.
    const auto left =
        times_.stableAfter - std::chrono::duration_cast<std::chrono::milliseconds>(now - *runningSince_);
    return std::max(left, std::chrono::milliseconds(0));
}

bool DaemonSupervisor::becameStable(Clock::time_point now) {
    if (!runningSince_ || now - *runningSince_ < times_.stableAfter) return false;
    // Forgotten even when no outage was announced.
    ends_ = 0;
    if (!announced_) return false;
    announced_ = false;
    return true;
}

}  // namespace corvane
