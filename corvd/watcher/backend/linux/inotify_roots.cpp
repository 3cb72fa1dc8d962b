// Roots that disappear. A deleted or moved root is reported as renamed and its watches are
// released; a watch on its nearest existing ancestor then waits for a directory to appear
// at the root's path again, which is reported and watched like a new tree.

#include <fcntl.h>
#include <sys/inotify.h>

#include <algorithm>

#include "watcher/backend/linux/inotify_backend.h"

namespace corvd::watcher::linux_inotify {

namespace {

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

void InotifyBackend::loseRoot(NodeId root) {
    if (tree_.wd(root) < 0) return;
    note(tree_.name(root), bitOf(EventType::Rename), true);
    retire(root);
    anchorRoot(root);
}

void InotifyBackend::anchorRoot(NodeId root) {
    if (restoreRoot(root)) return;
    const std::string& path = tree_.name(root);
    for (std::string ancestor = parentOf(path);; ancestor = parentOf(ancestor)) {
        Fd fd(::open(ancestor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
        const int wd = fd.valid() ? addWatch(fd.get(), ancestor) : -1;
        if (wd >= 0) {
            anchors_[wd].push_back(root);
            anchorOf_[root] = wd;
            break;
        }
        if (ancestor == "/") return;
    }
    // The root may have come back between the first try and the anchor's watch.
    if (restoreRoot(root)) unanchor(root);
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

}  // namespace corvd::watcher::linux_inotify
