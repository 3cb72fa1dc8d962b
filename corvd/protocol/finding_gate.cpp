/*
 * Decides per path whether a finding repeats what was last written, dropping outcomes older than
 * the memory as it goes.
 */
#include "protocol/finding_gate.h"

namespace corvd {

namespace {

bool graver(severity a, severity b) {
    // The smaller enumerator value is the graver.
    return static_cast<int>(a) < static_cast<int>(b);
}

}  // namespace

bool FindingGate::admit(const std::string& path, bool trailing, const std::optional<finding>& found,
                        Time now) {
    if (now - lastSweep_ > memory_) {
        std::erase_if(last_, [&](const auto& entry) { return now - entry.second.at > memory_; });
        lastSweep_ = now;
    }
    Outcome& outcome = last_[path];
    // Sweeps are spaced out, so an expired entry may still be here; a new one has time zero.
    const bool known = outcome.at != Time{} && now - outcome.at <= memory_;
    bool write = found.has_value();
    if (trailing && known && found && outcome.written) {
        write = outcome.written->first != found->Rule || graver(found->Severity, outcome.written->second);
    }
    outcome.at = now;
    if (write) {
        outcome.written = std::make_pair(found->Rule, found->Severity);
    } else if (!trailing) {
        // A trailing event without a finding keeps the old outcome, so its repeat stays unwritten.
        outcome.written.reset();
    }
    return write;
}

}  // namespace corvd
