// The verification sweep: what no event told of. A write through a shared mapping raises
// no inotify event, a lost event hides a change, and a directory the watch budget left
// unwatched raises none at all; every few seconds the inventory is looked at again and
// the unwatched directories are listed.

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "fswatch/diagnostics.h"
#include "fswatch/linux/directory_entries.h"
#include "fswatch/linux/entry_stat.h"
#include "fswatch/linux/inotify_backend.h"

namespace corvd::fswatch::linux_inotify {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

bool below(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

}  // namespace

void InotifyBackend::noteUnwatched(const std::string& path, int error, CrawlMode mode) {
    // Gone or replaced meanwhile: its parent's watch tells of that.
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return;
    unwatched_.insert(path);
    // Listed now, as the crawl would have: the sweeps compare with what this finds.
    Fd fd(::open(path.c_str(), kListFlags));
    std::unordered_set<std::string> seen;
    if (fd.valid()) listTree(std::move(fd), path, seen, 0, mode);
}

void InotifyBackend::reportUnwatchedCount() {
    if (unwatched_.size() == unwatchedReported_) return;
    unwatchedReported_ = unwatched_.size();
    if (unwatched_.empty()) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sweepInterval_).count();
    logDiagnostic(LogLevel::Error, std::to_string(unwatched_.size()) +
                                       (unwatched_.size() == 1 ? " directory is" : " directories are") +
                                       " not watched; corvd lists " +
                                       (unwatched_.size() == 1 ? "it" : "them") + " every " +
                                       std::to_string(std::max<long long>(seconds, 1)) + " s instead");
}

void InotifyBackend::sweep() {
    nextSweep_ = SteadyClock::now() + sweepInterval_;
    // A consumer that is behind gets its events first; the next sweep finds the rest.
    if (!delivery_->hasRoom()) return;
    for (const auto& [path, before] : inventory_.entries()) {
        // Already on its way: the batch's event tells of it.
        if (batch_.holds(path)) continue;
        const auto now = statPath(path);
        const EventMask types = changeTypes(before, now ? std::optional(now->state) : std::nullopt);
        if (types != 0) note(path, types, now ? now->isDirectory : before.isDirectory());
    }
    listUnwatched();
    reportUnwatchedCount();
}

void InotifyBackend::listUnwatched() {
    for (auto it = unwatched_.begin(); it != unwatched_.end();) {
        const std::string& top = *it;
        // Below a folder that left the tree: its removal was told.
        const bool inTree = std::any_of(tree_.roots().begin(), tree_.roots().end(),
                                        [&](NodeId root) { return below(top, tree_.name(root)); });
        Fd fd(::open(top.c_str(), kListFlags));
        if (!inTree || !fd.valid()) {
            if (inTree && errno != ENOENT && errno != ENOTDIR) {
                ++it;
                continue;  // still there, still unreadable
            }
            for (const std::string& path : inventory_.pathsBelow(top)) {
                if (!batch_.holds(path)) note(path, bitOf(EventType::Delete), false);
            }
            it = unwatched_.erase(it);
            continue;
        }
        std::unordered_set<std::string> seen;
        listTree(std::move(fd), top, seen, 0, CrawlMode::ReportChanged);
        for (const std::string& path : inventory_.pathsBelow(top)) {
            if (!seen.contains(path) && !batch_.holds(path)) note(path, bitOf(EventType::Delete), false);
        }
        ++it;
    }
}

void InotifyBackend::listTree(Fd fd, const std::string& dir, std::unordered_set<std::string>& seen, int depth,
                              CrawlMode mode) {
    // Deep enough for any project; a loop of bind mounts cannot keep the sweep going.
    if (depth > 64) return;
    std::vector<std::string> subdirs;
    forEachEntry(fd.get(), [&](const dirent64& entryRef) {
        const dirent64* entry = &entryRef;
        const std::string_view name = entry->d_name;
        const std::string path = dir + "/" + std::string(name);
        bool isDirectory = entry->d_type == DT_DIR;
        std::optional<EntryStat> now;
        const bool relevant = relevant_ && relevant_(path);
        if (relevant || entry->d_type == DT_UNKNOWN) now = statEntry(fd.get(), entry->d_name);
        if (entry->d_type == DT_UNKNOWN) isDirectory = now && now->isDirectory;
        if (relevant && now) {
            seen.insert(path);
            if (mode == CrawlMode::Silent) {
                inventory_.record(path, now->state);
                if (now->changed >= runStart_) {
                    note(path,
                         bitOf(now->born && *now->born >= runStart_ ? EventType::Create : EventType::Edit),
                         isDirectory);
                } else if (unchanged_) {
                    unchanged_(path);
                }
            } else if (mode == CrawlMode::ReportAll) {
                note(path, bitOf(EventType::Create), isDirectory);
            } else if (!batch_.holds(path)) {
                const EventMask types = changeTypes(inventory_.find(path), now->state);
                if (types != 0) note(path, types, isDirectory);
            }
        }
        if (isDirectory) subdirs.emplace_back(name);
    });
    for (const std::string& name : subdirs) {
        Fd child(::openat(fd.get(), name.c_str(), kListFlags));
        if (child.valid()) listTree(std::move(child), dir + "/" + name, seen, depth + 1, mode);
    }
}

}  // namespace corvd::fswatch::linux_inotify
