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
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "fswatch/diagnostics.h"
#include "fswatch/fsio/entry_stat.h"
#include "fswatch/fsio/guarded_io.h"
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

int watchAt(int inotifyFd, int dirFd, const std::string& path) {
    // Watching through the descriptor we opened with O_NOFOLLOW pins the very directory we
    // are about to list: the path cannot be swapped for a symlink in between, and paths
    // longer than PATH_MAX work too.
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", dirFd);
    int wd = inotify_add_watch(inotifyFd, procPath, kWatchMask);
    if (wd < 0 && errno == ENOENT) {
        // No /proc: fall back to the path, without following a symlink at its end.
        wd = inotify_add_watch(inotifyFd, path.c_str(), kWatchMask | IN_DONT_FOLLOW);
    }
    return wd < 0 ? -errno : wd;
}

}  // namespace

int InotifyBackend::addWatch(int dirFd, const std::string& path) {
    const fsio::FsCalls::Fs fs = fs_.at(path);
    if (!fs) return watchAt(inotify_.get(), dirFd, path);
    // The permission check may ask the file system (FUSE with default_permissions). The
    // worker holds copies of both descriptors, so that a late call touches nothing reused.
    auto inotifyCopy = std::make_shared<common::UniqueFd>(::fcntl(inotify_.get(), F_DUPFD_CLOEXEC, 0));
    auto dirCopy = std::make_shared<common::UniqueFd>(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!inotifyCopy->valid() || !dirCopy->valid()) return -errno;
    const auto wd = fs_.run(
        fs, [inotifyCopy, dirCopy, path] { return watchAt(inotifyCopy->get(), dirCopy->get(), path); });
    return wd ? *wd : -ETIMEDOUT;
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
    // Named through links, the root may lie on a slow file system all the same.
    const auto real = fs_.run(fs_.linkResolver(path), [path] {
        char resolved[PATH_MAX];
        return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
    });
    if (!real) return;  // said on standard error; not watched in this run
    if (!real->empty() && *real != path) fs_.alias(path, *real);
    // The root itself may be a symlink to a directory, as the user named it.
    common::UniqueFd fd =
        fsio::openOn(fs_, fs_.at(path), AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    int wd = fd.valid() ? addWatch(fd.get(), path) : -errno;
    if (wd < 0) {
        std::string reason = std::strerror(-wd);
        if (-wd == ENOSPC) reason += " (raise fs.inotify.max_user_watches)";
        logDiagnostic(LogLevel::Error,
                      "Failed to start watching initial path " + quote(path) + ": " + reason);
        // Out of watches or descriptors for now, not for good (anyone can fill the table):
        // the folder is caught up now as if it were watched, listed at each sweep, and
        // watched once there is room.
        if (-wd == ENOSPC || -wd == EMFILE || -wd == ENFILE) {
            const std::string rootPath = path;
            policy_.loadState(rootPath);
            policy_.noteUnwatched(rootPath, -wd, CrawlMode::Silent);
            policy_.reportGoneSinceLastRun(rootPath);
        }
        return;
    }
    // Already watched below an earlier root: that root's tree reports it.
    if (tree_.nodeForWd(wd) != WatchTree::kNone) return;
    tree_.setWatch(root, wd);
    // A copy: the crawl grows the tree, which may move its names.
    const std::string rootPath = path;
    policy_.loadState(rootPath);
    crawl(root, std::move(fd), CrawlMode::Silent);
    policy_.reportGoneSinceLastRun(rootPath);
}

bool InotifyBackend::restoreRoot(NodeId root) {
    const std::string path = tree_.name(root);
    common::UniqueFd fd =
        fsio::openOn(fs_, fs_.at(path), AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (!fd.valid()) return false;
    const int wd = addWatch(fd.get(), path);
    if (wd < 0) {
        reportWatchError(-wd, path);
        return false;
    }
    if (tree_.nodeForWd(wd) == WatchTree::kNone) {
        tree_.setWatch(root, wd);
        policy_.note(path, bitOf(EventType::Rename), true);
        crawl(root, std::move(fd), CrawlMode::ReportAll);
    }
    return true;
}

common::UniqueFd InotifyBackend::openDirectory(NodeId node, std::string_view name, const std::string& path) {
    const fsio::FsCalls::Fs fs = fs_.at(path);
    if (path.size() < PATH_MAX - 1) return fsio::openOn(fs_, fs, AT_FDCWD, path, kDirectoryOpenFlags);
    // Too long for one system call: walk down from the root, one name at a time.
    std::vector<NodeId> chain;
    for (NodeId n = node; n != WatchTree::kNone; n = tree_.parent(n)) chain.push_back(n);
    common::UniqueFd fd = fsio::openOn(fs_, fs, AT_FDCWD, tree_.name(chain.back()),
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    for (auto it = std::next(chain.rbegin()); fd.valid() && it != chain.rend(); ++it) {
        fd = fsio::openOn(fs_, fs, fd.get(), tree_.name(*it), kDirectoryOpenFlags);
    }
    if (!fd.valid()) return fd;
    return fsio::openOn(fs_, fs, fd.get(), std::string(name), kDirectoryOpenFlags);
}

void InotifyBackend::addDirectory(NodeId parent, std::string_view name, const std::string& path) {
    common::UniqueFd fd = openDirectory(parent, name, path);
    if (!fd.valid()) {
        const int error = errno;
        reportWatchError(error, path);
        policy_.noteUnwatched(path, error, CrawlMode::ReportAll);
        return;
    }
    const int wd = addWatch(fd.get(), path);
    if (wd < 0) {
        reportWatchError(-wd, path);
        policy_.noteUnwatched(path, -wd, CrawlMode::ReportAll);
        return;
    }
    if (tree_.nodeForWd(wd) != WatchTree::kNone) return;  // already watched under another path
    crawl(tree_.addChild(parent, name, wd), std::move(fd), CrawlMode::ReportAll);
}

std::vector<std::string> InotifyBackend::listDirectory(int fd, std::string& path, CrawlMode mode,
                                                       NodeId node) {
    std::vector<std::string> subdirs;
    const std::size_t base = path.size();
    const fsio::FsCalls::Fs fs = fs_.at(path);
    bool whole = true;
    const bool listed = fsio::listOn(fs_, fs, fd, [&](const char* name, unsigned char type) {
        path.resize(base);
        path += '/';
        path += name;
        if (!listEntry(fd, name, type, path, mode, subdirs)) whole = false;
    });
    path.resize(base);
    if (!listed || !whole) {
        // Its file system stopped answering: what was not listed is unknown, not gone, and
        // a rescan lists it once the file system answers again.
        if (policy_.rescanning()) policy_.notListed(path);
        return subdirs;
    }
    if (mode == CrawlMode::ReportChanged) {
        // Directories that went away while events were lost.
        std::vector<std::string> sorted = subdirs;
        std::sort(sorted.begin(), sorted.end());
        for (NodeId child : tree_.children(node)) {
            if (!std::binary_search(sorted.begin(), sorted.end(), tree_.name(child))) {
                policy_.note(path + "/" + tree_.name(child), bitOf(EventType::Delete), true);
                retire(child);
            }
        }
    }
    return subdirs;
}

bool InotifyBackend::listEntry(int fd, const char* name, unsigned char type, const std::string& path,
                               CrawlMode mode, std::vector<std::string>& subdirs) {
    bool isDirectory = type == DT_DIR;
    // Only entries a rule is about are stat'ed while nothing is known to have changed.
    const bool relevant = policy_.kept(path, type == DT_LNK);
    const bool needStat =
        type == DT_UNKNOWN || mode == CrawlMode::ReportChanged || (relevant && mode == CrawlMode::Silent);
    std::optional<fsio::EntryStat> now;
    if (needStat) {
        // A mount point is asked of the file system mounted there.
        auto answered = fsio::statOn(fs_, fs_.at(path), fd, name, path);
        if (!answered) return false;
        now = std::move(*answered);
    }
    if (type == DT_UNKNOWN) isDirectory = now && now->isDirectory;
    if (relevant && mode != CrawlMode::Silent) policy_.seen(path);
    if (mode == CrawlMode::ReportAll) {
        policy_.note(path, bitOf(policy_.arrival()), isDirectory);
    } else if (relevant && mode == CrawlMode::Silent) {
        if (now) policy_.foundAtStart(path, *now, isDirectory);
    } else if (relevant) {
        // After lost events: compared with what the consumer was last told.
        policy_.note(
            path, changeTypes(policy_.inventory().find(path), now ? std::optional(now->state) : std::nullopt),
            isDirectory);
    } else if (mode == CrawlMode::ReportChanged && now && now->changed >= policy_.rescanSince()) {
        policy_.note(
            path,
            bitOf(now->born && *now->born >= policy_.rescanSince() ? EventType::Create : EventType::Edit),
            isDirectory);
    }
    if (type == DT_LNK && policy_.followsLinks()) policy_.followLink(path, mode);
    if (isDirectory) subdirs.emplace_back(name);
    return true;
}

void InotifyBackend::crawl(NodeId top, common::UniqueFd fd, CrawlMode mode) {
    struct Frame {
        NodeId node;
        common::UniqueFd fd;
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
        common::UniqueFd childFd = fsio::openOn(fs_, fs_.at(path), frame.fd.get(), name, kDirectoryOpenFlags);
        const int wd = childFd.valid() ? addWatch(childFd.get(), path) : -errno;
        if (wd < 0) {
            reportWatchError(-wd, path);
            policy_.noteUnwatched(path, -wd, frame.mode);
            // Not listed: what lies below is unknown, not gone.
            if (policy_.rescanning()) policy_.notListed(path);
            continue;
        }
        // A first listing adds each name once below a node it just made: there is nothing
        // to find, and looking would cost a scan of the siblings per directory.
        NodeId child = frame.mode == CrawlMode::Silent ? WatchTree::kNone : tree_.child(frame.node, name);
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
