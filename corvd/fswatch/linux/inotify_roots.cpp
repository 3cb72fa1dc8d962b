// Roots that disappear. A deleted or moved root is reported as renamed and its watches are
// released; a watch on its nearest existing ancestor then waits for a directory to appear
// at the root's path again, which is reported and watched like a new tree.

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>

#include "fswatch/fsio/guarded_io.h"
#include "fswatch/linux/inotify_backend.h"
#include "path_names.h"

namespace corvd::fswatch::linux_inotify {

namespace {

using common::parentOf;

bool below(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

}  // namespace

void InotifyBackend::applyRoots() {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(rootsUpdateMutex_);
        if (!rootsUpdate_) return;
        paths = std::move(rootsUpdate_->first);
        policy_.restartClock(rootsUpdate_->second);
        rootsUpdate_.reset();
    }
    if (!inotify_.valid()) return;
    const auto listed = [&paths](const std::string& path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    for (NodeId root : std::vector<NodeId>(tree_.roots())) {
        if (listed(tree_.name(root))) continue;
        unanchor(root);
        policy_.inventory().forgetBelow(tree_.name(root));
        for (int wd : tree_.removeRoot(root)) releaseWatch(wd);
    }
    // A root that stays may have been watched through one that went: it needs watches of
    // its own now. (One watched already, or waiting to come back, is left as it is.)
    for (NodeId root : std::vector<NodeId>(tree_.roots())) {
        if (tree_.wd(root) < 0 && !anchorOf_.contains(root)) startRoot(root);
    }
    for (const std::string& path : paths) {
        if (std::find(rootPaths_.begin(), rootPaths_.end(), path) == rootPaths_.end())
            startRoot(tree_.addRoot(path));
    }
    rootPaths_ = std::move(paths);
}

void InotifyBackend::loseRoot(NodeId root) {
    if (tree_.wd(root) < 0) return;
    policy_.note(tree_.name(root), bitOf(EventType::Rename), true);
    retire(root);
    anchorRoot(root);
}

void InotifyBackend::anchorRoot(NodeId root) {
    const std::string path = tree_.name(root);
    // A directory on the way down that appears while the anchor's watch is being added sends
    // the anchor no event, so once the watch is in place the next directory down is looked
    // for; if it is there, go round. Bounded, for directories that keep coming and going.
    constexpr int kRounds = 64;
    for (int round = 1;; ++round) {
        if (restoreRoot(root)) return;
        std::string anchored;
        for (std::string ancestor = parentOf(path);; ancestor = parentOf(ancestor)) {
            common::UniqueFd fd = fsio::openOn(fs_, fs_.at(ancestor), AT_FDCWD, ancestor,
                                               O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
            const int wd = fd.valid() ? addWatch(fd.get(), ancestor) : -1;
            if (wd >= 0) {
                anchors_[wd].push_back(root);
                anchorOf_[root] = wd;
                anchored = ancestor;
                break;
            }
            if (ancestor == "/") return;
        }
        const std::string next = path.substr(0, path.find('/', anchored == "/" ? 1 : anchored.size() + 1));
        const auto isDirectory = fs_.run(fs_.at(next), [next] {
            struct stat status {};
            return ::stat(next.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        });
        if (!isDirectory || !*isDirectory) return;  // the anchor will see it come
        if (round == kRounds) return;  // keep the last anchor, even if too high, rather than none
        unanchor(root);
    }
}

void InotifyBackend::unanchor(NodeId root) {
    const auto found = anchorOf_.find(root);
    if (found == anchorOf_.end()) return;
    const int wd = found->second;
    anchorOf_.erase(found);
    auto it = anchors_.find(wd);
    if (it == anchors_.end()) return;
    std::erase(it->second, root);
    if (it->second.empty()) {
        anchors_.erase(it);
        releaseWatch(wd);
    }
}

void InotifyBackend::onAnchorEvent(int wd, std::uint32_t mask) {
    const auto it = anchors_.find(wd);
    if (it == anchors_.end()) return;
    const std::vector<NodeId> waiting = it->second;
    if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        // The ancestor itself went away: anchor higher up. A moved ancestor's watch still
        // lives and now watches somewhere else: remove it, unless the tree uses it too.
        anchors_.erase(it);
        if (!(mask & IN_IGNORED)) releaseWatch(wd);
        for (NodeId root : waiting) anchorOf_.erase(root);
        for (NodeId root : waiting) anchorRoot(root);
        return;
    }
    // Only a directory appearing below the anchor can bring a root (or a nearer ancestor) back.
    if (!(mask & (IN_CREATE | IN_MOVED_TO)) || !(mask & IN_ISDIR)) return;
    for (NodeId root : waiting) {
        unanchor(root);
        anchorRoot(root);
    }
}

std::vector<std::string> InotifyBackend::rootNames() const {
    std::vector<std::string> names;
    names.reserve(tree_.roots().size());
    for (NodeId root : tree_.roots()) names.push_back(tree_.name(root));
    return names;
}

bool InotifyBackend::watching(const std::string& root) const {
    return std::any_of(tree_.roots().begin(), tree_.roots().end(),
                       [&](NodeId node) { return tree_.name(node) == root && tree_.wd(node) >= 0; });
}

bool InotifyBackend::watchAgain(const std::string& dir) {
    return watchBelowAgain(dir) || watchRootAgain(dir);
}

void InotifyBackend::rescanRoots() {
    const auto started = std::chrono::system_clock::now();
    for (NodeId root : std::vector<NodeId>(tree_.roots())) {
        if (tree_.wd(root) < 0) {
            if (anchorOf_.contains(root) && restoreRoot(root)) unanchor(root);
            continue;
        }
        const std::string& path = tree_.name(root);
        common::UniqueFd fd =
            fsio::openOn(fs_, fs_.at(path), AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (!fd.valid() && errno == ETIMEDOUT) continue;  // not answering: looked at once it does
        const int wd = fd.valid() ? addWatch(fd.get(), path) : -1;
        if (wd != tree_.wd(root)) {
            loseRoot(root);  // replaced or gone while events were lost
            continue;
        }
        crawl(root, std::move(fd), CrawlMode::ReportChanged);
        policy_.reportUnseen(path);
    }
    lastDrained_ = started;
}

InotifyBackend::NodeId InotifyBackend::watchedNodeAt(const std::string& path) const {
    for (NodeId root : tree_.roots()) {
        const std::string& name = tree_.name(root);
        if (path != name && !below(path, name)) continue;
        NodeId node = root;
        std::string_view rest = std::string_view(path).substr(std::min(path.size(), name.size() + 1));
        while (node != WatchTree::kNone && !rest.empty()) {
            const std::size_t slash = rest.find('/');
            node = tree_.child(node, rest.substr(0, slash));
            rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        }
        if (node != WatchTree::kNone && tree_.wd(node) >= 0) return node;
    }
    return WatchTree::kNone;
}

bool InotifyBackend::watchBelowAgain(const std::string& dir) {
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    const NodeId parent = watchedNodeAt(dir.substr(0, slash));
    if (parent == WatchTree::kNone) return false;
    common::UniqueFd fd = fsio::openOn(fs_, fs_.at(dir), AT_FDCWD, dir,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const int wd = fd.valid() ? addWatch(fd.get(), dir) : -1;
    if (wd < 0) return false;
    if (tree_.nodeForWd(wd) != WatchTree::kNone) return true;  // watched under another path
    const NodeId child = tree_.addChild(parent, std::string_view(dir).substr(slash + 1), wd);
    // Just listed: only what changes from here on is news.
    policy_.setRescanSince(std::chrono::system_clock::now());
    crawl(child, std::move(fd), CrawlMode::ReportChanged);
    policy_.forgetSeen();
    return true;
}

bool InotifyBackend::watchRootAgain(const std::string& dir) {
    const auto& roots = tree_.roots();
    const auto root =
        std::find_if(roots.begin(), roots.end(), [&](NodeId r) { return tree_.name(r) == dir; });
    if (root == roots.end() || tree_.wd(*root) >= 0 || anchorOf_.contains(*root)) return false;
    const NodeId node = *root;
    common::UniqueFd fd =
        fsio::openOn(fs_, fs_.at(dir), AT_FDCWD, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    const int wd = fd.valid() ? addWatch(fd.get(), dir) : -1;
    if (wd < 0) return false;
    if (tree_.nodeForWd(wd) != WatchTree::kNone) return true;  // watched under another root
    tree_.setWatch(node, wd);
    // Just listed: only what changes from here on is news.
    policy_.setRescanSince(std::chrono::system_clock::now());
    crawl(node, std::move(fd), CrawlMode::ReportChanged);
    policy_.forgetSeen();
    return true;
}

}  // namespace corvd::fswatch::linux_inotify
