/*
 * Recognises late events of finished watches; lately_ keeps the expiry order and latelyWds_ the
 * same descriptors for quick lookup.
 */
#include "fswatch/linux/retired_watches.h"

namespace corvd::fswatch::linux_inotify {

namespace {
constexpr std::chrono::seconds kLateEvents{1};
}  // namespace

void RetiredWatches::ignored(int wd, SteadyTime now) {
    removed_.erase(wd);
    forgetBefore(now - kLateEvents);
    lately_.emplace_back(wd, now);
    latelyWds_.insert(wd);
}

bool RetiredWatches::expected(int wd, SteadyTime now) {
    if (removed_.contains(wd)) return true;
    forgetBefore(now - kLateEvents);
    return latelyWds_.contains(wd);
}

void RetiredWatches::forgetBefore(SteadyTime when) {
    while (!lately_.empty() && lately_.front().second < when) {
        // Erasing by iterator drops one copy; by value it would also drop a later entry for the
        // same descriptor.
        latelyWds_.erase(latelyWds_.find(lately_.front().first));
        lately_.pop_front();
    }
}

}  // namespace corvd::fswatch::linux_inotify
