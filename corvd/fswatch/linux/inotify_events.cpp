// Events: what each inotify record means for the tree, the inventory and the batch.

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <string>

#include "fswatch/fsio/entry_stat.h"
#include "fswatch/fsio/guarded_io.h"
#include "fswatch/linux/inotify_backend.h"

namespace corvd::fswatch::linux_inotify {

namespace {
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
}  // namespace

void InotifyBackend::handle(const InotifyRecord& record) {
    if (record.mask & IN_Q_OVERFLOW) {
        policy_.requestRescan(
            "inotify event queue overflowed, events were lost; rescanning watched directories", lastDrained_);
        return;
    }
    const NodeId node = tree_.nodeForWd(record.wd);
    const bool anchor = anchors_.contains(record.wd);
    if (record.mask & IN_IGNORED) {
        if (anchor) onAnchorEvent(record.wd, record.mask);
        if (node != WatchTree::kNone) handleIgnored(record.wd, node);
        // After the handling, which may have marked it: the kernel is done with this one.
        retired_.ignored(record.wd, std::chrono::steady_clock::now());
        return;
    }
    if (node != WatchTree::kNone && !moves_.empty() && movedOutBeforeThis(node)) return;
    if (node != WatchTree::kNone) {
        if (record.name.empty()) {
            handleSelf(node, record);
        } else {
            handleChild(node, record);
        }
    } else if (!anchor && !retired_.expected(record.wd, std::chrono::steady_clock::now())) {
        policy_.requestRescan("inotify event for unknown watch " + std::to_string(record.wd) +
                                  "; rescanning watched directories",
                              lastDrained_);
    }
    if (anchor) onAnchorEvent(record.wd, record.mask);
}

void InotifyBackend::handleSelf(NodeId node, const InotifyRecord& record) {
    // Changes of a directory inside the tree are reported by its parent under its name;
    // only the roots report their own.
    if (!tree_.isRoot(node)) return;
    if (record.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        loseRoot(node);
        return;
    }
    EventMask types = 0;
    if (record.mask & IN_MODIFY) types |= bitOf(EventType::Edit);
    if (record.mask & IN_ATTRIB) types |= attributeTypes(tree_.name(node));
    policy_.note(tree_.name(node), types, true);
}

void InotifyBackend::handleChild(NodeId node, const InotifyRecord& record) {
    const std::string path = tree_.path(node) + "/" + std::string(record.name);
    const bool isDirectory = record.mask & IN_ISDIR;
    EventMask types = 0;
    if (record.mask & IN_CREATE) types |= bitOf(EventType::Create);
    if (record.mask & IN_DELETE) types |= bitOf(EventType::Delete);
    if (record.mask & (IN_MOVED_FROM | IN_MOVED_TO)) types |= bitOf(EventType::Rename);
    if (record.mask & IN_MODIFY) types |= bitOf(EventType::Edit);
    if (record.mask & IN_ATTRIB) types |= attributeTypes(path);
    // Asked as the event is read: what is known of the path is what the consumer was told
    // last, before this change is delivered.
    const bool replacing =
        !isDirectory && (record.mask & (IN_CREATE | IN_MOVED_TO)) && policy_.replacesKnownFile(path);
    policy_.note(path, types, isDirectory, replacing);
    if (!isDirectory && (record.mask & IN_MOVED_FROM) && policy_.relevant(path)) policy_.departed();
    // The end of a write: a second look at the file need not wait for its cooldown.
    if ((record.mask & IN_CLOSE_WRITE) && !isDirectory) policy_.writeClosed(path);
    if (record.mask & IN_CREATE) rememberOwner(path);
    if (!isDirectory) {
        if (record.mask & (IN_CREATE | IN_MOVED_TO)) {
            // A link in place of a folder the consumer looks into: what it leads to arrived.
            policy_.setArrival(record.mask & IN_MOVED_TO ? EventType::Rename : EventType::Create);
            policy_.followLink(path, CrawlMode::ReportAll);
            policy_.setArrival(EventType::Create);
        } else if (record.mask & (IN_DELETE | IN_MOVED_FROM)) {
            policy_.linkGone(path);
        }
        return;
    }

    const NodeId existing = tree_.child(node, record.name);
    if (record.mask & IN_CREATE) {
        if (existing != WatchTree::kNone) retire(existing);
        addDirectory(node, record.name, path);
    } else if (record.mask & IN_DELETE) {
        if (existing != WatchTree::kNone) retire(existing);
    } else if (record.mask & IN_MOVED_FROM) {
        if (exchange_.active && exchange_.fromParent == node && exchange_.fromName == record.name) {
            exchange_.cookie = record.cookie;  // the other half of an exchange we already applied
            return;
        }
        if (existing != WatchTree::kNone) {
            moves_.departed({record.cookie, existing, tree_.wd(existing), SteadyClock::now(), node,
                             std::string(record.name)});
        }
    } else if (record.mask & IN_MOVED_TO) {
        if (exchange_.active && exchange_.cookie == record.cookie) {
            exchange_ = {};
            return;
        }
        const auto pending = moves_.take(record.cookie);
        const bool known = pending && stillThere(*pending);
        if (known && existing != WatchTree::kNone && existing != pending->node &&
            applyExchange(*pending, existing, node, record.name)) {
            return;
        }
        if (existing != WatchTree::kNone && !(known && existing == pending->node)) retire(existing);
        if (known) {
            // Renamed inside the tree: one node changes, the watches below stay. What a rule
            // is about at the new place and was not at the old one arrived there.
            policy_.inventory().moveBelow(tree_.path(pending->node), path);
            tree_.move(pending->node, node, record.name);
            policy_.reportArrived(path);
        } else {
            policy_.setArrival(EventType::Rename);
            addDirectory(node, record.name, path);  // moved in from outside
            policy_.setArrival(EventType::Create);
        }
    }
}

void InotifyBackend::handleIgnored(int wd, NodeId node) {
    // The kernel dropped a watch we did not remove: the directory is gone (deleted while
    // its parent's event was lost, or its file system unmounted).
    (void)wd;
    if (tree_.isRoot(node)) {
        loseRoot(node);
    } else {
        retire(node);
    }
}

void InotifyBackend::resolveMoves(bool all) {
    // No IN_MOVED_TO: moved out of the tree. Its watches would report the new place.
    for (const MovePairer::Move& move : moves_.unpaired(SteadyClock::now(), all)) {
        if (stillThere(move)) retire(move.node);
    }
}

bool InotifyBackend::applyExchange(const MovePairer::Move& move, NodeId existing, NodeId parent,
                                   std::string_view name) {
    // A directory moved onto a name that another watched directory holds: either it
    // replaced an empty directory, or the two were exchanged (RENAME_EXCHANGE), in which
    // case the other one now stands at the first one's old place. Ask the kernel which
    // directory is there now: the same inode gives the same watch descriptor.
    const std::string oldPath = tree_.path(move.fromParent) + "/" + move.fromName;
    common::UniqueFd fd = fsio::openOn(fs_, fs_.at(oldPath), AT_FDCWD, oldPath,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const int wd = fd.valid() ? addWatch(fd.get(), oldPath) : -1;
    if (wd != tree_.wd(existing)) {
        // Not the other directory; a watch just made for whatever is there is not ours to keep.
        if (wd >= 0 && tree_.nodeForWd(wd) == WatchTree::kNone && !anchors_.contains(wd))
            inotify_rm_watch(inotify_.get(), wd);
        return false;
    }
    policy_.inventory().exchangeBelow(oldPath, tree_.path(existing));
    tree_.move(existing, move.fromParent, move.fromName);
    tree_.move(move.node, parent, name);
    // Each side now holds what the other held.
    policy_.reportArrived(oldPath);
    policy_.reportArrived(tree_.path(move.node));
    // The kernel reports the other half as a move of its own; it is already done.
    exchange_ = AppliedExchange{parent, std::string(name), 0, true};
    return true;
}

bool InotifyBackend::movedOutBeforeThis(NodeId node) {
    // A rename queues IN_MOVED_FROM and IN_MOVED_TO back to back within one system call,
    // so an event from inside a moved directory that arrives before its IN_MOVED_TO proves
    // there is none: the directory left the tree, and the event belongs to its new place.
    for (NodeId n = node; n != WatchTree::kNone; n = tree_.parent(n)) {
        const auto pending =
            moves_.takeIf([&](const MovePairer::Move& m) { return m.node == n && stillThere(m); });
        if (!pending) continue;
        retire(pending->node);
        return true;
    }
    return false;
}

void InotifyBackend::retire(NodeId node) {
    // The rule-relevant files below left the tree with it, each under its own rule; their
    // entries go once that is delivered. (A rescan reports them by not finding them.)
    if (!policy_.rescanning()) {
        for (const std::string& path : policy_.inventory().pathsBelow(tree_.path(node)))
            policy_.note(path, bitOf(EventType::Delete), false);
    }
    for (int wd : tree_.removeSubtree(node)) releaseWatch(wd);
}

void InotifyBackend::releaseWatch(int wd) {
    if (anchors_.contains(wd) || tree_.nodeForWd(wd) != WatchTree::kNone) return;  // still needed
    // Events already queued for it are passed over until its IN_IGNORED arrives. When the
    // directory is already gone the removal fails, but its IN_DELETE_SELF and IN_IGNORED
    // may still be queued, so it is remembered either way.
    inotify_rm_watch(inotify_.get(), wd);
    retired_.removed(wd);
}

EventMask InotifyBackend::attributeTypes(const std::string& path) {
    // IN_ATTRIB covers mode, times, links, extended attributes and owner alike. An owner
    // change is told apart by the owner we saw last for the same inode.
    const auto answered = fsio::statOn(fs_, fs_.at(path), AT_FDCWD, path, path);
    if (!answered || !*answered) return bitOf(EventType::Edit);
    const FileState& st = (*answered)->state;
    // The owner of every rule-relevant file is known from the crawl on.
    if (const auto known = policy_.inventory().find(path); known && known->inode == st.inode) {
        return bitOf(known->owner != st.owner || known->group != st.group ? EventType::Chmod
                                                                          : EventType::Edit);
    }
    return bitOf(owners_.changed(st.device, st.inode, {st.owner, st.group}) ? EventType::Chmod
                                                                            : EventType::Edit);
}

void InotifyBackend::rememberOwner(const std::string& path) {
    const auto answered = fsio::statOn(fs_, fs_.at(path), AT_FDCWD, path, path);
    if (!answered || !*answered) return;
    const FileState& st = (*answered)->state;
    owners_.remember(st.device, st.inode, {st.owner, st.group});
}

}  // namespace corvd::fswatch::linux_inotify
