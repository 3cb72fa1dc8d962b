#include "app/alert_throttle.h"

namespace corvane {

AlertThrottle::Verdict AlertThrottle::admit(const QString& message, Clock::time_point now) {
    // Only texts told are kept, so this stays small: a few per window.
    told_.removeIf([&](const auto& entry) { return entry.value() <= now - limits_.repeatAfter; });
    if (told_.contains(message)) return Verdict::Repeat;
    while (!own_.empty() && own_.front() <= now - limits_.window) own_.pop_front();
    if (own_.size() < static_cast<std::size_t>(limits_.perWindow)) {
        own_.push_back(now);
        told_.insert(message, now);
        return Verdict::Own;
    }
    if (counted_ > 0 && lastCounted_ <= now - limits_.window) {
        counted_ = 0;
        ++flood_;
    }
    ++counted_;
    lastCounted_ = now;
    return Verdict::Counted;
}

}  // namespace corvane
