/*
 * Merges file changes per path into a batch and turns a finished batch into queued events. Each
 * entry passes the system-file filter, the check for a removed parent folder and the cooldown
 * before it reaches the queue. Changes the cooldown merged come out later as trailing events,
 * which both delivery paths collect last. The batch counters must follow every change of an
 * entry's types, and the cooldown must forget whatever the queue did not take.
 */
#include "fswatch/delivery.h"

#include <algorithm>
#include <unordered_set>

#include "fswatch/diagnostics.h"

namespace corvd::fswatch {

bool Batch::unwritten(const Entry& e) {
    return !e.isDirectory && (e.types & bitOf(EventType::Create)) && !(e.types & bitOf(EventType::Edit));
}

bool Batch::removedOnly(const Entry& e) {
    // Equality, not a bit test: a path both created and deleted in one batch does not count.
    return e.types == bitOf(EventType::Delete);
}

void Batch::account(const Entry& before, const Entry& after) {
    // Unsigned wrap-around makes this a step down: when an edit joins a create, 0 - 1 wraps to the
    // largest size_t, and adding that takes unwritten_ from 1 to 0.
    unwritten_ += static_cast<std::size_t>(unwritten(after)) - static_cast<std::size_t>(unwritten(before));
    removedOnly_ +=
        static_cast<std::size_t>(removedOnly(after)) - static_cast<std::size_t>(removedOnly(before));
    if (after.isDirectory && (after.types & (bitOf(EventType::Delete) | bitOf(EventType::Rename))))
        folderRemoved_ = true;
}

void Batch::add(const std::string& path, EventMask types, bool isDirectory, bool replacing) {
    const auto [it, inserted] = index_.try_emplace(path, entries_.size());
    if (inserted) {
        entries_.push_back(Entry{path, types, isDirectory, false, replacing});
        account(Entry{}, entries_.back());
        return;
    }
    Entry& entry = entries_[it->second];
    // The path stays empty because account reads only the types and the directory flag.
    const Entry before{{}, entry.types, entry.isDirectory};
    entry.types |= types;
    entry.isDirectory = entry.isDirectory || isDirectory;
    entry.replacing = entry.replacing || replacing;
    account(before, entry);
}

void Batch::closed(const std::string& path) {
    const auto [it, inserted] = index_.try_emplace(path, entries_.size());
    // With no types the entry matches neither counter, so account is not needed; a later add
    // merges into it.
    if (inserted)
        entries_.push_back(Entry{path, 0, false, true});
    else
        entries_[it->second].writeClosed = true;
}

std::vector<Batch::Entry> Batch::take() {
    std::vector<Entry> out = std::move(entries_);
    // A moved-from vector has unspecified contents, and the index holds positions in it, so both
    // are cleared together.
    entries_.clear();
    index_.clear();
    unwritten_ = 0;
    removedOnly_ = 0;
    folderRemoved_ = false;
    departed_ = false;
    return out;
}

namespace {

// Folders of the batch that were removed or moved away.
std::unordered_set<std::string_view> foldersGone(const std::vector<Batch::Entry>& batch) {
    // The views point into the batch's own strings, so the batch must outlive the set and its
    // folder paths must stay unmoved.
    std::unordered_set<std::string_view> gone;
    for (const Batch::Entry& entry : batch) {
        if (entry.isDirectory && (entry.types & (bitOf(EventType::Delete) | bitOf(EventType::Rename))))
            gone.insert(entry.path);
    }
    return gone;
}

bool belowAnyOf(std::string_view path, const std::unordered_set<std::string_view>& folders) {
    // Walks up the parents: "/a/b/c" tests "/a/b", then "/a". The path itself and the root are not
    // tested, and stopping at slash 0 keeps slash - 1 from wrapping.
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        if (folders.contains(path.substr(0, slash))) return true;
    }
    return false;
}

}  // namespace

std::size_t Delivery::deliver(std::vector<Batch::Entry> batch, std::chrono::system_clock::time_point time) {
    std::size_t dropped = 0;
    const auto gone = foldersGone(batch);
    std::vector<std::string_view> collapsed;  // told as part of their folder
    std::unordered_set<std::string> lostFolders;
    for (Batch::Entry& entry : batch) {
        if (isSystemFile(entry.path)) continue;
        if (!gone.empty() && entry.types == bitOf(EventType::Delete) && belowAnyOf(entry.path, gone)) {
            collapsed.push_back(entry.path);
            continue;
        }
        if (entry.types == 0) {
            // Only a close: it ends a write whose events were merged, if any were.
            if (entry.writeClosed) cooldown_.admit(ChangeEvent{entry.path, {}, time}, true);
            continue;
        }
        // A folder's path is copied, not moved, because gone still views it for later entries and
        // lostFolders may need it.
        const bool folder = gone.contains(entry.path);
        ChangeEvent event{folder ? entry.path : std::move(entry.path), orderedTypes(entry.types), time, false,
                          entry.replacing};
        // Once admitted, the event is already remembered as delivered; queue undoes that if the
        // push fails.
        if (!cooldown_.admit(event, entry.writeClosed)) continue;
        if (!queue(std::move(event))) {
            ++dropped;
            if (folder) lostFolders.insert(entry.path);
        }
    }
    // What is kept of the files told as part of their folder is let go once the folder's
    // event is on its way; when it was lost, the rescan that follows finds them missing.
    if (onQueued_) {
        for (std::string_view path : collapsed) {
            const bool lost =
                std::any_of(lostFolders.begin(), lostFolders.end(), [&](const std::string& dir) {
                    // The slash check keeps siblings apart: "/a/bc" starts with "/a/b", but its
                    // character at index 4 is 'c'.
                    return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
                });
            if (!lost) onQueued_(std::string(path));
        }
    }
    // Runs last so that second looks brought forward to this very time by a close go out in the
    // same call.
    return dropped + deliverDue(time);
}

std::size_t Delivery::writeClosed(const std::string& path, std::chrono::system_clock::time_point time) {
    if (isSystemFile(path)) return 0;
    cooldown_.admit(ChangeEvent{path, {}, time}, true);
    return deliverDue(time);
}

std::size_t Delivery::deliverDue(std::chrono::system_clock::time_point now) {
    std::size_t dropped = 0;
    for (ChangeEvent& event : cooldown_.takeDue(now)) {
        if (!queue(std::move(event))) ++dropped;
    }
    return dropped;
}

bool Delivery::queue(ChangeEvent event) {
    if (event.replaced && stillAFile_) event.replaced = stillAFile_(event.path);
    // push consumes the event, yet its path and description are needed afterwards.
    ChangeEvent kept{event.path, event.types, event.time, event.trailing, event.replaced};
    const auto result = queue_.push(std::move(event));
    if (result == EventQueue::PushResult::Queued && onQueued_) onQueued_(kept.path);
    // A closed queue counts as handled: no warning is written and nothing is added to the dropped
    // count.
    if (result == EventQueue::PushResult::Queued || result == EventQueue::PushResult::Closed) return true;
    // The consumer never sees this event: a later report of the change must not be
    // merged into it.
    cooldown_.forget(kept.path);
    logDiagnostic(LogLevel::Warning, (result == EventQueue::PushResult::Overflowed
                                          ? "Event channel full, event sent to dropped channel: "
                                          : "Event and dropped channels full, event lost: ") +
                                         describe(kept));
    return false;
}

}  // namespace corvd::fswatch
