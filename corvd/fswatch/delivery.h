#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fswatch/change_event.h"
#include "fswatch/event_filter.h"
#include "fswatch/event_queue.h"

namespace corvd::fswatch {

/// Changes gathered between two deliveries, merged per path in first-seen order.
/// Owned by the watcher thread.
class Batch {
  public:
    /// Adds `types` for `path`; `isDirectory` tells whether the item is a directory, and
    /// `replacing` whether a new file took the place of one known there.
    void add(const std::string& path, EventMask types, bool isDirectory = false, bool replacing = false);

    /// Notes that a file was moved away: editors save by moving the file aside and writing
    /// a new one, which should travel in the same event as an edit.
    void departed() { departed_ = true; }

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    /// True while some file in the batch was created but not yet written: its first write
    /// usually follows at once and should travel in the same event.
    bool awaitsFirstWrite() const { return unwritten_ > 0; }
    /// True while the batch holds a removal: `rm -r` removes a folder right after its
    /// files and its parents right after it, and the files of a folder removed as a whole
    /// are not delivered one by one.
    bool holdsRemovals() const { return removedOnly_ > 0 || folderRemoved_ || departed_; }

    /// Whether `path` has an entry in the batch.
    bool holds(const std::string& path) const { return index_.contains(path); }

    /// Notes that the writer of `path` closed it: its write is over.
    void closed(const std::string& path);

    struct Entry {
        std::string path;
        EventMask types = 0;
        bool isDirectory = false;
        bool writeClosed = false;
        bool replacing = false;
    };

    /// Hands the entries over and leaves the batch empty.
    std::vector<Entry> take();

  private:
    static bool unwritten(const Entry& e);
    static bool removedOnly(const Entry& e);
    void account(const Entry& before, const Entry& after);

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    std::size_t unwritten_ = 0;
    std::size_t removedOnly_ = 0;
    bool folderRemoved_ = false;
    bool departed_ = false;
};

/// The platform-neutral end of every backend: turns a batch into change events stamped
/// with one time, drops system files and the removals of items whose folder left in the
/// same batch, applies the per-path cooldown and queues the rest,
/// writing the overflow warnings. Owned by the watcher thread.
class Delivery {
  public:
    Delivery(EventQueue& queue, std::chrono::milliseconds cooldown)
        : queue_(queue), cooldown_(cooldown), window_(cooldown) {}

    /// Another delivery into the same queue with the same cooldown, for a backend that runs
    /// on a thread of its own (each delivery is owned by one thread).
    Delivery sibling() const { return Delivery(queue_, window_); }

    /// Delivers every entry of `batch` with the time `time`, then the trailing events due
    /// by then. Returns how many events could not be queued (set aside or lost, each with
    /// its warning line).
    std::size_t deliver(std::vector<Batch::Entry> batch, std::chrono::system_clock::time_point time);

    /// The writer of `path` closed it at `time`, after its changes went out: a change merged
    /// since is looked at again now rather than when its cooldown ends. Returns how many
    /// events could not be queued.
    std::size_t writeClosed(const std::string& path, std::chrono::system_clock::time_point time);

    /// Delivers the trailing events due at `now`; returns how many could not be queued.
    std::size_t deliverDue(std::chrono::system_clock::time_point now);

    /// When the next trailing event is due, if one is waiting.
    std::optional<std::chrono::system_clock::time_point> nextDue() const { return cooldown_.nextDue(); }

    /// Whether the consumer has caught up enough to take a rescan's events.
    bool hasRoom() const { return queue_.size() <= queue_.capacity() / 2; }

    /// Called with the path of every event the consumer will see, as it is queued.
    void setOnQueued(std::function<void(const std::string& path)> onQueued) {
        onQueued_ = std::move(onQueued);
    }

    /// Asked, as an event whose file took the place of a known one is queued, whether a file
    /// still stands at `path`: one made and removed again was not an edit.
    void setStillAFile(std::function<bool(const std::string& path)> stillAFile) {
        stillAFile_ = std::move(stillAFile);
    }

    /// Closes the queue; nothing is delivered afterwards.
    void close() { queue_.close(); }

  private:
    bool queue(ChangeEvent event);

    EventQueue& queue_;
    Cooldown cooldown_;
    std::chrono::milliseconds window_;
    std::function<void(const std::string&)> onQueued_;
    std::function<bool(const std::string&)> stillAFile_;
};

}  // namespace corvd::fswatch
