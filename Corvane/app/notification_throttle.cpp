/*
 * Decides per folder whether a finding gets a bubble, from the times of the recent ones, and
 * counts the rest into a summary.
 */
#include "app/notification_throttle.h"

namespace corvane {

void NotificationThrottle::forgetBefore(std::deque<Clock::time_point>& times, Clock::time_point start) const {
    while (!times.empty() && times.front() <= start) times.pop_front();
}

bool NotificationThrottle::admit(const QString& folder, bool critical, Clock::time_point now) {
    Folder& f = folders_[folder];
    const Clock::time_point start = now - limits_.window;
    forgetBefore(f.own, start);
    forgetBefore(f.ownCritical, start);
    const auto limit = static_cast<std::size_t>(limits_.perWindow);
    const bool own = critical ? f.ownCritical.size() < limit : f.own.size() < limit;
    if (own) {
        // A critical bubble enters both lists: with a limit of 3, three critical ones leave no
        // room for ordinary findings, while three ordinary ones still let three critical ones
        // through.
        f.own.push_back(now);
        if (critical) f.ownCritical.push_back(now);
        return true;
    }
    // A folder quiet for a window starts a new flood, and a new summary bubble.
    if (f.summary.count > 0 && f.lastSummarized <= start) {
        f.summary = Summary{0, 0, f.summary.flood + 1};
    }
    ++f.summary.count;
    if (critical) ++f.summary.critical;
    f.lastSummarized = now;
    return false;
}

}  // namespace corvane
