// Roots that disappear. A deleted or moved root is reported as renamed and its watches are
// released; a watch on its nearest existing ancestor then waits for a directory to appear
// at the root's path again, which is reported and watched like a new tree.

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>

#include "fswatch/linux/guarded_io.h"
#include "fswatch/linux/inotify_backend.h"
#include "path_names.h"

namespace corvd::fswatch::linux_inotify {

namespace {

using common::parentOf;

}  // namespace

void InotifyBackend::applyRoots() {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(rootsUpdateMutex_);
        if (!rootsUpdate_) return;
        paths = std::move(rootsUpdate_->first);
        runStart_ = rootsUpdate_->second;
        rootsUpdate_.reset();
    }
    if (!inotify_.valid()) return;
    const auto listed = [&paths](const std::string& path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    for (NodeId root : std::vector<NodeId>(tree_.roots())) {
        if (listed(tree_.name(root))) continue;
        unanchor(root);
        inventory_.forgetBelow(tree_.name(root));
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
    note(tree_.name(root), bitOf(EventType::Rename), true);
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
            common::UniqueFd fd = openOn(fsCalls_, fsCalls_.at(ancestor), AT_FDCWD, ancestor,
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
        const auto isDirectory = fsCalls_.run(fsCalls_.at(next), [next] {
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

}  // namespace corvd::fswatch::linux_inotify
