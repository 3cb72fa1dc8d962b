#pragma once

#include <chrono>
#include <optional>

namespace corvane {

/// How long a run must last to count as running, and how restarts back off.
struct SupervisionTimes {
    std::chrono::milliseconds stableAfter{10000};
    std::chrono::milliseconds firstBackoff{500};
    std::chrono::milliseconds maxBackoff{30000};
};

/// When to start corvd again after it ended, and when to tell the user. A daemon that ends
/// after running a while is started again at once; one that keeps ending is started again
/// after 0.5 s, then 1 s, 2 s and so on up to 30 s, and the user is told once that
/// protection stopped; once a run has lasted 10 s the user is told once that it is back.
/// Pure bookkeeping: the caller owns the clock and the timers.
class DaemonSupervisor {
  public:
    using Clock = std::chrono::steady_clock;

    explicit DaemonSupervisor(SupervisionTimes times = {}) : times_(times) {}

    /// What to do after a run ended (or a start failed).
    struct AfterEnd {
        std::chrono::milliseconds restartIn{0};
        bool announceStopped = false;  ///< tell the user protection stopped (once per outage)
    };

    /// A process was started at `now`.
    void started(Clock::time_point now) { runningSince_ = now; }

    /// The running process ended at `now`.
    AfterEnd ended(Clock::time_point now);

    /// A start failed at `now`: it counts as a run that ended at once.
    AfterEnd failedToStart(Clock::time_point now);

    /// Whether the current run, at `now`, has lasted long enough to count as running again
    /// after the user was told it stopped: true once per outage, and the user is told it is
    /// back. Also forgets earlier quick ends once the run counts as running.
    bool becameStable(Clock::time_point now);

    /// How long the current run still has to last to count as running; zero once it does,
    /// nothing when no run is on.
    std::optional<std::chrono::milliseconds> untilStable(Clock::time_point now) const;

    /// Whether the user was told protection stopped and not yet that it is back.
    bool stopped() const { return announced_; }

    const SupervisionTimes& times() const { return times_; }

  private:
    AfterEnd afterQuickOrNot(bool quick);

    SupervisionTimes times_;
    std::optional<Clock::time_point> runningSince_;
    int ends_ = 0;  // ends in a row without a run that lasted
    bool announced_ = false;
};

}  // namespace corvane
