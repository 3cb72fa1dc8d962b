#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fswatch/change_event.h"

namespace corvd::fswatch {

/// True when the base name of `path` marks a system or scratch file (editor backups, swap
/// files, the files editors write to test a folder, partial downloads, Finder files) whose
/// events are never delivered. Never below a hooks directory (a `hooks` folder or husky's
/// `.husky`): the tools there run every file, whatever its name.
bool isSystemFile(std::string_view path);

/// The per-path cooldown: the first event for a path is delivered, and later events that
/// arrive at the same time or less than the cooldown after the remembered one are merged
/// into it (types united, the later time kept) instead of being delivered.
///
/// Merged events are not forgotten: a path that had any is due for a trailing event one
/// cooldown after its last delivery, or at once when its writer closed it, so that the
/// final content is judged too. A path that keeps changing is thus looked at again once
/// per cooldown, never less often.
///
/// Owned by the watcher thread; not thread-safe.
class Cooldown {
  public:
    using Time = std::chrono::system_clock::time_point;

    explicit Cooldown(std::chrono::milliseconds window) : window_(window) {}

    /// Returns true when `event` is to be delivered, false when it was merged away.
    /// `writeClosed`: the writer closed the file in the same batch, so its write is over.
    bool admit(const ChangeEvent& event, bool writeClosed = false);

    /// The trailing events due at `now`, oldest due first; each path's merged types.
    std::vector<ChangeEvent> takeDue(Time now);

    /// When the next trailing event is due; nothing when none is waiting.
    std::optional<Time> nextDue() const;

    /// Forgets `path`: its next event is delivered. For an event that never reached the
    /// consumer, so that a later report of the same change is not merged into it.
    void forget(const std::string& path);

    /// Number of remembered paths (forgotten once their window has passed).
    std::size_t remembered() const { return last_.size(); }

  private:
    struct Remembered {
        Time time;                                           // of the last event, delivered or merged
        std::vector<std::uint32_t> types;                    // every type seen in this window
        Time delivered;                                      // of the last delivery, first or trailing
        EventMask merged = 0;                                // types merged since that delivery
        bool mergedReplaced = false;                         // a merged event replaced the file
        bool due = false;                                    // waiting in `due_` for a trailing event
        std::multimap<Time, std::string>::iterator dueAt{};  // its place there, while `due`
    };

    void schedule(const std::string& path, Remembered& entry, Time when);
    void forgetExpired(Time now);

    std::chrono::milliseconds window_;
    std::unordered_map<std::string, Remembered> last_;
    std::multimap<Time, std::string> due_;
    Time lastSweep_{};
};

}  // namespace corvd::fswatch
