#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <deque>

namespace corvane {

/// How many of corvd's alerts get a bubble of their own, and how long a text is not told again.
struct AlertLimits {
    int perWindow = 5;
    std::chrono::milliseconds window{std::chrono::minutes(10)};
    std::chrono::milliseconds repeatAfter{std::chrono::hours(1)};
};

/// Keeps corvd's alerts from flooding the desktop: anyone who can write to a watched folder
/// can make corvd alert. A text told is not told again within `repeatAfter`; at most
/// `perWindow` alerts within `window` get a bubble of their own, the rest are counted into
/// one summary, which starts from zero once a window has passed without one counted.
/// Pure bookkeeping; the caller posts.
class AlertThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict {
        Own,      ///< a bubble of its own
        Repeat,   ///< told within `repeatAfter`: nothing
        Counted,  ///< counted into the summary
    };

    explicit AlertThrottle(AlertLimits limits = {}) : limits_(limits) {}

    /// What to do with an alert saying `message` at `now`.
    Verdict admit(const QString& message, Clock::time_point now);

    /// Alerts counted into the current summary.
    int counted() const { return counted_; }
    /// Numbers the summaries: a new one gets a new bubble.
    int flood() const { return flood_; }

  private:
    AlertLimits limits_;
    std::deque<Clock::time_point> own_;       // bubbles of their own within the window
    QHash<QString, Clock::time_point> told_;  // texts told within `repeatAfter`, by when
    Clock::time_point lastCounted_{};
    int counted_ = 0;
    int flood_ = 0;
};

}  // namespace corvane
