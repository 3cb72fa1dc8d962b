#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <deque>

namespace corvane {

/// How many findings of one folder get a bubble of their own, and within how long.
struct ThrottleLimits {
    int perWindow = 3;
    std::chrono::milliseconds window{10000};
};

/// Keeps a flood of findings from burying what matters under bubbles. Per watched folder,
/// at most `perWindow` findings within `window` get a bubble of their own; the rest are
/// counted into one summary bubble for that folder, which replaces itself in place.
/// Critical findings are counted apart: they get their own bubble unless they too exceed
/// the limit. A summary covers one flood: once a folder has been quiet for a window, the
/// next summary starts from zero. Pure bookkeeping; the caller posts.
class NotificationThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    /// A folder's summary: the findings that got no bubble of their own in this flood.
    struct Summary {
        int count = 0;
        int critical = 0;
        int flood = 0;  ///< numbers the floods of a folder: a new one gets a new bubble
    };

    explicit NotificationThrottle(ThrottleLimits limits = {}) : limits_(limits) {}

    /// Whether a finding in `folder` gets a bubble of its own at `now`; when not, it is
    /// counted into the folder's summary.
    bool admit(const QString& folder, bool critical, Clock::time_point now);

    /// The summary of `folder` as it stands.
    Summary summary(const QString& folder) const { return folders_.value(folder).summary; }

  private:
    struct Folder {
        std::deque<Clock::time_point> own;          // bubbles of its own, any severity
        std::deque<Clock::time_point> ownCritical;  // of those, the critical ones
        Clock::time_point lastSummarized{};
        Summary summary;
    };
    void forgetBefore(std::deque<Clock::time_point>& times, Clock::time_point start) const;

    ThrottleLimits limits_;
    QHash<QString, Folder> folders_;
};

}  // namespace corvane
