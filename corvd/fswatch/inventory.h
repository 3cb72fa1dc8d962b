#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fswatch/change_event.h"

namespace corvd::fswatch {

/// What is kept of a file to tell later whether, and how, it changed.
struct FileState {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    /// For a symbolic link: a hash of its target text, and what the target itself is now
    /// (zero when it leads nowhere): a hook linked to a script runs the script.
    std::uint64_t targetHash = 0;
    std::uint64_t targetInode = 0;
    std::int64_t targetSize = 0;
    std::int64_t targetModifiedNs = 0;
    std::int64_t targetChangedNs = 0;

    bool isDirectory() const { return (mode & 0170000) == 0040000; }
    bool isLink() const { return (mode & 0170000) == 0120000; }
    bool operator==(const FileState&) const = default;
};

/// The change types that lead from `before` to `now` (nothing: absent): "Create" for a
/// file that was not there, "Delete" for one that went, "Chmod" for a new owner, "Edit"
/// for new content, mode, inode, or a link's new target or changed target. A directory
/// that stays one changes only by inode, mode or owner: its times and size move with
/// every file made inside it. Zero when nothing changed.
EventMask changeTypes(const std::optional<FileState>& before, const std::optional<FileState>& now);

/// The last state the consumer was told of, for the files a rule is about: what a rescan
/// after lost events compares with, so that it reports what changed (deletions too) and
/// nothing twice. Keyed by absolute path; owned by the watcher thread, not thread-safe.
class Inventory {
  public:
    std::optional<FileState> find(const std::string& path) const;
    /// Every entry, in path order.
    const std::map<std::string, FileState, std::less<>>& entries() const { return files_; }
    void record(const std::string& path, const FileState& state) {
        auto [it, inserted] = files_.try_emplace(path, state);
        if (!inserted && it->second == state) return;
        it->second = state;
        touch(path);
    }
    void forget(const std::string& path) {
        if (files_.erase(path) > 0) touch(path);
    }

    /// Grows with every change of the entries: what is saved can be told from what is not.
    std::uint64_t version() const { return version_; }

    /// Forgets `dir` and everything below it.
    void forgetBelow(std::string_view dir);

    /// Moves everything below `from` to below `to` (a renamed directory).
    void moveBelow(std::string_view from, std::string_view to);

    /// Exchanges what lies below `a` and below `b` (RENAME_EXCHANGE of two directories).
    void exchangeBelow(std::string_view a, std::string_view b);

    /// Whether anything lies below `dir`.
    bool hasBelow(std::string_view dir) const;

    /// The paths below `dir`, in order.
    std::vector<std::string> pathsBelow(std::string_view dir) const;

    std::size_t size() const { return files_.size(); }

    /// From now on, notes where entries change: an entry's path, or the folder below which
    /// entries went or moved. Off by default, so that nobody's list grows unread.
    void trackChanges() { tracking_ = true; }

    /// Where entries changed since the last call (see `trackChanges`), each once.
    std::unordered_set<std::string> takeChanged() { return std::exchange(changed_, {}); }

  private:
    void touch(std::string_view path) {
        ++version_;
        if (tracking_) changed_.emplace(path);
    }

    std::map<std::string, FileState, std::less<>> files_;
    std::uint64_t version_ = 0;
    bool tracking_ = false;
    std::unordered_set<std::string> changed_;
};

}  // namespace corvd::fswatch
