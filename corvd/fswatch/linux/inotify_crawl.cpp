// Setting up watches: roots, new directories and rescans all go through `crawl`, which
// adds a directory's watch before it lists the directory. Whatever is created inside
// between the two steps is then either seen by the listing or reported by the watch.

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fswatch/diagnostics.h"
#include "fswatch/linux/directory_entries.h"
#include "fswatch/linux/entry_stat.h"
#include "fswatch/linux/inotify_backend.h"

namespace corvd::fswatch::linux_inotify {

namespace {

// Our own reads and listings must not come back as events, so IN_OPEN, IN_ACCESS and
// IN_CLOSE_NOWRITE stay out; IN_CLOSE_WRITE comes from writers only and marks the end of
// a write. IN_EXCL_UNLINK drops events of files already unlinked.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                     IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_EXCL_UNLINK | IN_ONLYDIR;

constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

std::string readSysctl(const char* path) {
    std::ifstream in(path);
    std::string value;
    in >> value;
    return value.empty() ? "?" : value;
}

}  // namespace

int InotifyBackend::addWatch(int dirFd, const std::string& path) {
    // Watching through the descriptor we opened with O_NOFOLLOW pins the very directory we
    // are about to list: the path cannot be swapped for a symlink in between, and paths
    // longer than PATH_MAX work too.
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", dirFd);
    int wd = inotify_add_watch(inotify_.get(), procPath, kWatchMask);
    if (wd < 0 && errno == ENOENT) {
        // No /proc: fall back to the path, without following a symlink at its end.
        wd = inotify_add_watch(inotify_.get(), path.c_str(), kWatchMask | IN_DONT_FOLLOW);
    }
    return wd < 0 ? -errno : wd;
}

void InotifyBackend::reportWatchError(int error, const std::string& path) {
    switch (error) {
        case ENOSPC:
            // Reported once: with the table full, every further directory fails the same way.
            if (watchLimitReported_) return;
            watchLimitReported_ = true;
            logDiagnostic(LogLevel::Error, "inotify watch limit reached (fs.inotify.max_user_watches = " +
                                               readSysctl("/proc/sys/fs/inotify/max_user_watches") +
                                               "): " + quote(path) +
                                               " and further directories are not watched; raise it with "
                                               "`sysctl fs.inotify.max_user_watches=524288`");
            return;
        case EMFILE:
        case ENFILE:
            logDiagnostic(LogLevel::Error, "Cannot open directory " + quote(path) + ": " +
                                               std::strerror(error) +
                                               "; raise the open-file limit (ulimit -n)");
            return;
        case EACCES:
        case EPERM:
            logDiagnostic(LogLevel::Warning,
                          "Cannot watch directory " + quote(path) + ": " + std::strerror(error));
            return;
        default:
            // ENOENT, ENOTDIR, ELOOP: the directory vanished or was replaced meanwhile; the
            // parent's watch reports that change.
            return;
    }
}

void InotifyBackend::startRoot(NodeId root) {
    const std::string& path = tree_.name(root);
    // The root itself may be a symlink to a directory, as the user named it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    int wd = fd.valid() ? addWatch(fd.get(), path) : -errno;
    if (wd < 0) {
        std::string reason = std::strerror(-wd);
        if (-wd == ENOSPC) reason += " (raise fs.inotify.max_user_watches)";
        logDiagnostic(LogLevel::Error,
                      "Failed to start watching initial path " + quote(path) + ": " + reason);
        return;
    }
    // Already watched below an earlier root: that root's tree reports it.
    if (tree_.nodeForWd(wd) != WatchTree::kNone) return;
    tree_.setWatch(root, wd);
    // A copy: the crawl grows the tree, which may move its names.
    const std::string rootPath = path;
    loadState(rootPath);
    crawl(root, std::move(fd), CrawlMode::Silent);
    reportGoneSinceLastRun(rootPath);
}

bool InotifyBackend::restoreRoot(NodeId root) {
    const std::string path = tree_.name(root);
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return false;
    const int wd = addWatch(fd.get(), path);
    if (wd < 0) {
        reportWatchError(-wd, path);
        return false;
    }
    if (tree_.nodeForWd(wd) == WatchTree::kNone) {
        tree_.setWatch(root, wd);
        note(path, bitOf(EventType::Rename), true);
        crawl(root, std::move(fd), CrawlMode::ReportAll);
    }
    return true;
}

Fd InotifyBackend::openDirectory(NodeId node, std::string_view name, const std::string& path) {
    if (path.size() < PATH_MAX - 1) return Fd(::open(path.c_str(), kDirectoryOpenFlags));
    // Too long for one system call: walk down from the root, one name at a time.
    std::vector<NodeId> chain;
    for (NodeId n = node; n != WatchTree::kNone; n = tree_.parent(n)) chain.push_back(n);
    Fd fd(::open(tree_.name(chain.back()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    for (auto it = std::next(chain.rbegin()); fd.valid() && it != chain.rend(); ++it) {
        fd = Fd(::openat(fd.get(), tree_.name(*it).c_str(), kDirectoryOpenFlags));
    }
    if (!fd.valid()) return fd;
    return Fd(::openat(fd.get(), std::string(name).c_str(), kDirectoryOpenFlags));
}

void InotifyBackend::addDirectory(NodeId parent, std::string_view name, const std::string& path) {
    Fd fd = openDirectory(parent, name, path);
    if (!fd.valid()) {
        const int error = errno;
        reportWatchError(error, path);
        noteUnwatched(path, error, CrawlMode::ReportAll);
        return;
    }
    const int wd = addWatch(fd.get(), path);
    if (wd < 0) {
        reportWatchError(-wd, path);
        noteUnwatched(path, -wd, CrawlMode::ReportAll);
        return;
    }
    if (tree_.nodeForWd(wd) != WatchTree::kNone) return;  // already watched under another path
    crawl(tree_.addChild(parent, name, wd), std::move(fd), CrawlMode::ReportAll);
}

std::vector<std::string> InotifyBackend::listDirectory(int fd, std::string& path, CrawlMode mode,
                                                       NodeId node) {
    std::vector<std::string> subdirs;
    const std::size_t base = path.size();
    forEachEntry(fd, [&](const dirent64& entryRef) {
        const dirent64* entry = &entryRef;
        const std::string_view name = entry->d_name;
        bool isDirectory = entry->d_type == DT_DIR;
        path.resize(base);
        path += '/';
        path += name;
        // Only entries a rule is about are stat'ed while nothing is known to have changed.
        const bool relevant = kept(path, entry->d_type == DT_LNK);
        const bool needStat = entry->d_type == DT_UNKNOWN || mode == CrawlMode::ReportChanged ||
                              (relevant && mode == CrawlMode::Silent);
        std::optional<EntryStat> now;
        if (needStat) now = statEntry(fd, entry->d_name);
        if (entry->d_type == DT_UNKNOWN) isDirectory = now && now->isDirectory;
        if (relevant && mode != CrawlMode::Silent) rescanSeen_.insert(path);
        if (mode == CrawlMode::ReportAll) {
            note(path, bitOf(arrival_), isDirectory);
        } else if (relevant && mode == CrawlMode::Silent) {
            if (now) foundAtStart(path, *now, isDirectory);
        } else if (relevant) {
            // After lost events: compared with what the consumer was last told.
            note(path, changeTypes(inventory_.find(path), now ? std::optional(now->state) : std::nullopt),
                 isDirectory);
        } else if (mode == CrawlMode::ReportChanged && now && now->changed >= rescanSince_) {
            note(path, bitOf(now->born && *now->born >= rescanSince_ ? EventType::Create : EventType::Edit),
                 isDirectory);
        }
        if (entry->d_type == DT_LNK && looksBelow_) followLink(std::string(path), mode);
        if (isDirectory) subdirs.emplace_back(name);
    });
    path.resize(base);
    if (mode == CrawlMode::ReportChanged) {
        // Directories that went away while events were lost.
        std::vector<std::string> sorted = subdirs;
        std::sort(sorted.begin(), sorted.end());
        for (NodeId child : tree_.children(node)) {
            if (!std::binary_search(sorted.begin(), sorted.end(), tree_.name(child))) {
                note(path + "/" + tree_.name(child), bitOf(EventType::Delete), true);
                retire(child);
            }
        }
    }
    return subdirs;
}

void InotifyBackend::crawl(NodeId top, Fd fd, CrawlMode mode) {
    struct Frame {
        NodeId node;
        Fd fd;
        CrawlMode mode;
        std::size_t pathLength;
        std::vector<std::string> subdirs;
        std::size_t next = 0;
    };
    // Depth-first with an explicit stack: one open descriptor per level, no recursion.
    std::string path = tree_.path(top);
    std::vector<Frame> stack;
    stack.push_back(Frame{top, std::move(fd), mode, path.size(), {}});
    stack.back().subdirs = listDirectory(stack.back().fd.get(), path, mode, top);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.subdirs.size()) {
            stack.pop_back();
            continue;
        }
        const std::string name = std::move(frame.subdirs[frame.next++]);
        path.resize(frame.pathLength);
        path += '/';
        path += name;
        Fd childFd(::openat(frame.fd.get(), name.c_str(), kDirectoryOpenFlags));
        const int wd = childFd.valid() ? addWatch(childFd.get(), path) : -errno;
        if (wd < 0) {
            reportWatchError(-wd, path);
            noteUnwatched(path, -wd, frame.mode);
            // Not listed: what lies below is unknown, not gone.
            if (rescanning_) rescanUnlisted_.push_back(path);
            continue;
        }
        NodeId child = tree_.child(frame.node, name);
        const NodeId owner = tree_.nodeForWd(wd);
        CrawlMode childMode = frame.mode == CrawlMode::Silent ? CrawlMode::Silent : CrawlMode::ReportAll;
        if (owner != WatchTree::kNone) {
            if (owner != child) continue;  // watched under another path (a nested root, a bind mount)
            childMode = frame.mode;
        } else {
            // A different directory now stands under a known name: the old one is gone.
            if (child != WatchTree::kNone) retire(child);
            child = tree_.addChild(frame.node, name, wd);
        }
        stack.push_back(Frame{child, std::move(childFd), childMode, path.size(), {}});
        stack.back().subdirs = listDirectory(stack.back().fd.get(), path, childMode, child);
    }
}

}  // namespace corvd::fswatch::linux_inotify
