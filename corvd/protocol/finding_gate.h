#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

#include "protocol/finding.h"

namespace corvd {

/// Decides which findings become lines. Every finding of a path's first event is written.
/// A trailing event (a second look once a write is over) is written only when it says
/// more than what its path's last event gave: a finding where there was none, another
/// rule, or a graver severity. So a burst stays one line while a rewrite that turns
/// harmful is still reported. Owned by one thread.
class FindingGate {
  public:
    using Time = std::chrono::steady_clock::time_point;

    /// `memory`: how long a path's last outcome is kept (well past one cooldown).
    explicit FindingGate(std::chrono::milliseconds memory) : memory_(memory) {}

    /// Whether `found`, the outcome of an event for `path`, is to be written; remembers it.
    bool admit(const std::string& path, bool trailing, const std::optional<finding>& found, Time now);

  private:
    struct Outcome {
        std::optional<std::pair<std::string, severity>> written;  // rule and severity, if any
        Time at;
    };

    std::chrono::milliseconds memory_;
    std::unordered_map<std::string, Outcome> last_;
    Time lastSweep_{};
};

}  // namespace corvd
