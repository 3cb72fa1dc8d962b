#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvd::fswatch::linux_inotify {

/// The watched directories as a tree of small nodes: each knows its watch descriptor, its
/// parent and its own name, never its full path, so renaming a directory with a large
/// tree below it touches one node. A root node's name is its absolute path.
///
/// Pure bookkeeping (no system calls); owned by the watcher thread, not thread-safe.
class WatchTree {
  public:
    using NodeId = std::uint32_t;
    static constexpr NodeId kNone = UINT32_MAX;

    /// Adds a root for the absolute `path`, with no watch yet.
    NodeId addRoot(std::string path);

    /// Adds a directory `name` below `parent` with watch descriptor `wd` (>= 0, not in use).
    NodeId addChild(NodeId parent, std::string_view name, int wd);

    /// Gives `node` (a root without a watch) the watch descriptor `wd`.
    void setWatch(NodeId node, int wd);

    /// The node that owns `wd`, or kNone.
    NodeId nodeForWd(int wd) const;

    /// The child of `parent` called `name`, or kNone. Linear in the number of child directories.
    NodeId child(NodeId parent, std::string_view name) const;

    /// Moves `node` below `newParent` under `newName`. Nothing below it changes.
    void move(NodeId node, NodeId newParent, std::string_view newName);

    /// Removes `node` and everything below it and returns their watch descriptors. A root
    /// keeps its node and only loses its watch and its subtree.
    std::vector<int> removeSubtree(NodeId node);

    /// Removes the root `node` with everything below it and returns their watch descriptors.
    std::vector<int> removeRoot(NodeId node);

    /// The absolute path of `node`.
    std::string path(NodeId node) const;

    /// Whether `node` is a root.
    bool isRoot(NodeId node) const { return nodes_[node].parent == kNone; }

    /// The watch descriptor of `node`, or -1.
    int wd(NodeId node) const { return nodes_[node].wd; }

    /// The parent of `node` (kNone for a root).
    NodeId parent(NodeId node) const { return nodes_[node].parent; }

    /// The roots, in the order they were added.
    const std::vector<NodeId>& roots() const { return roots_; }

    /// The child directories of `node`.
    std::vector<NodeId> children(NodeId node) const;

    /// The name of `node` (a root's absolute path).
    const std::string& name(NodeId node) const { return nodes_[node].name; }

    /// Number of directories that hold a watch.
    std::size_t watchCount() const { return byWd_.size(); }

  private:
    struct Node {
        int wd = -1;
        NodeId parent = kNone;
        NodeId firstChild = kNone;
        NodeId nextSibling = kNone;
        std::string name;
    };

    NodeId allocate();
    void unlink(NodeId node);
    void link(NodeId node, NodeId parent);

    std::vector<Node> nodes_;
    std::vector<NodeId> free_;
    std::vector<NodeId> roots_;
    std::unordered_map<int, NodeId> byWd_;
};

}  // namespace corvd::fswatch::linux_inotify
