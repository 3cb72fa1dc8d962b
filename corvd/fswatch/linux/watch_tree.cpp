/*
 * Keeps directories as nodes in one vector, linked by index through parent, first child and next
 * sibling, while byWd_ leads from a watch descriptor to its node. A rename relinks one node, and
 * full paths are built on request by walking up to the root. Removed slots go to free_ and are
 * handed out again, so an id kept past a removal may come to name another directory.
 */
#include "fswatch/linux/watch_tree.h"

#include <algorithm>

namespace corvd::fswatch::linux_inotify {

WatchTree::NodeId WatchTree::allocate() {
    if (!free_.empty()) {
        const NodeId id = free_.back();
        free_.pop_back();
        return id;
    }
    // This may move the whole vector, so a reference into nodes_ must not be held across an
    // allocation.
    nodes_.emplace_back();
    return static_cast<NodeId>(nodes_.size() - 1);
}

WatchTree::NodeId WatchTree::addRoot(std::string path) {
    const NodeId id = allocate();
    nodes_[id] = Node{-1, kNone, kNone, kNone, std::move(path)};
    roots_.push_back(id);
    return id;
}

WatchTree::NodeId WatchTree::addChild(NodeId parent, std::string_view name, int wd) {
    const NodeId id = allocate();
    nodes_[id] = Node{wd, kNone, kNone, kNone, std::string(name)};
    link(id, parent);
    byWd_[wd] = id;
    return id;
}

void WatchTree::setWatch(NodeId node, int wd) {
    nodes_[node].wd = wd;
    byWd_[wd] = node;
}

WatchTree::NodeId WatchTree::nodeForWd(int wd) const {
    const auto it = byWd_.find(wd);
    return it == byWd_.end() ? kNone : it->second;
}

WatchTree::NodeId WatchTree::child(NodeId parent, std::string_view name) const {
    for (NodeId c = nodes_[parent].firstChild; c != kNone; c = nodes_[c].nextSibling) {
        if (nodes_[c].name == name) return c;
    }
    return kNone;
}

std::vector<WatchTree::NodeId> WatchTree::children(NodeId node) const {
    std::vector<NodeId> out;
    for (NodeId c = nodes_[node].firstChild; c != kNone; c = nodes_[c].nextSibling) out.push_back(c);
    return out;
}

// Puts the node at the head of the list: linking a, then b lists b before a. The node must be in
// no other list, since its nextSibling is overwritten.
void WatchTree::link(NodeId node, NodeId parent) {
    nodes_[node].parent = parent;
    nodes_[node].nextSibling = nodes_[parent].firstChild;
    nodes_[parent].firstChild = node;
}

void WatchTree::unlink(NodeId node) {
    const NodeId parent = nodes_[node].parent;
    if (parent == kNone) return;
    // Points at whichever index leads to the node, firstChild or a nextSibling, so removing the
    // first child needs no case of its own.
    NodeId* link = &nodes_[parent].firstChild;
    while (*link != kNone && *link != node) link = &nodes_[*link].nextSibling;
    if (*link == node) *link = nodes_[node].nextSibling;
    nodes_[node].parent = kNone;
    nodes_[node].nextSibling = kNone;
}

void WatchTree::move(NodeId node, NodeId newParent, std::string_view newName) {
    unlink(node);
    nodes_[node].name = std::string(newName);
    link(node, newParent);
}

std::vector<int> WatchTree::removeSubtree(NodeId node) {
    std::vector<int> wds;
    // Asked before unlink, which clears the parent and would make any node look like a root.
    const bool root = isRoot(node);
    unlink(node);
    std::vector<NodeId> pending{node};
    while (!pending.empty()) {
        const NodeId current = pending.back();
        pending.pop_back();
        // Children are queued before the node is reset below, which wipes the links to them.
        for (NodeId c = nodes_[current].firstChild; c != kNone; c = nodes_[c].nextSibling)
            pending.push_back(c);
        Node& n = nodes_[current];
        if (n.wd >= 0) {
            wds.push_back(n.wd);
            byWd_.erase(n.wd);
        }
        if (current == node && root) {
            n.wd = -1;
            n.firstChild = kNone;
            continue;
        }
        n = Node{};
        free_.push_back(current);
    }
    return wds;
}

std::vector<int> WatchTree::removeRoot(NodeId node) {
    std::vector<int> wds = removeSubtree(node);
    std::erase(roots_, node);
    // removeSubtree leaves a root's slot in use, so it is freed here, and only once.
    nodes_[node] = Node{};
    free_.push_back(node);
    return wds;
}

std::string WatchTree::path(NodeId node) const {
    std::vector<const std::string*> parts;
    std::size_t length = 0;
    for (NodeId n = node; n != kNone; n = nodes_[n].parent) {
        parts.push_back(&nodes_[n].name);
        length += nodes_[n].name.size() + 1;
    }
    std::string out;
    out.reserve(length);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        // A root named "/" already ends in a slash: with the child "usr" it gives "/usr", not
        // "//usr".
        if (it != parts.rbegin() && (out.empty() || out.back() != '/')) out += '/';
        out += **it;
    }
    return out;
}

}  // namespace corvd::fswatch::linux_inotify
