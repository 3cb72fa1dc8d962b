#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "watcher/backend/change_event.h"

namespace corvd::watcher {

/// True when the base name of `path` marks a system or scratch file (editor backups, swap
/// files, partial downloads, Finder files) whose events are never delivered.
bool isSystemFile(std::string_view path);

/// The per-path cooldown: the first event for a path is delivered, and later events that
/// arrive at the same time or less than the cooldown after the remembered one are merged
/// into it (types united, the later time kept) instead of being delivered.
///
/// Owned by the watcher thread; not thread-safe.
class Cooldown {
public:
    explicit Cooldown(std::chrono::milliseconds window) : window_(window) {}

    /// Returns true when `event` is to be delivered, false when it was merged away.
    bool admit(const ChangeEvent& event);

    /// Forgets `path`: its next event is delivered. For an event that never reached the
    /// consumer, so that a later report of the same change is not merged into it.
    void forget(const std::string& path) { last_.erase(path); }

    /// Number of remembered paths (forgotten once their window has passed).
    std::size_t remembered() const { return last_.size(); }

private:
    struct Remembered {
        std::chrono::system_clock::time_point time;
        std::vector<std::uint32_t> types;
    };

    void forgetExpired(std::chrono::system_clock::time_point now);

    std::chrono::milliseconds window_;
    std::unordered_map<std::string, Remembered> last_;
    std::chrono::system_clock::time_point lastSweep_{};
};

}  // namespace corvd::watcher
