/*
 * Exercises a tree of watched directories in which nodes hold a name, a parent and a watch
 * descriptor, and can be looked up by that descriptor. A root is added without a watch and gets
 * one through setWatch; a child gets it when added. Removal hands back the descriptors for the
 * caller to deal with.
 */
#include "fswatch/linux/watch_tree.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvd::fswatch::linux_inotify {
namespace {

TEST(WatchTreeTest, RenameMovesOneNodeAndEveryPathBelowFollows) {
    WatchTree tree;
    const auto root = tree.addRoot("/r");
    tree.setWatch(root, 1);
    const auto a = tree.addChild(root, "a", 2);
    const auto b = tree.addChild(a, "b", 3);
    const auto other = tree.addChild(root, "other", 4);
    const auto c = tree.addChild(b, "c", 5);
    EXPECT_EQ(tree.path(c), "/r/a/b/c");
    tree.move(b, other, "renamed");
    // Node c was not touched, so its path has to follow from its ancestors.
    EXPECT_EQ(tree.path(c), "/r/other/renamed/c");
    EXPECT_EQ(tree.child(other, "renamed"), b);
    EXPECT_EQ(tree.child(a, "b"), WatchTree::kNone);
    EXPECT_EQ(tree.nodeForWd(5), c);
}

TEST(WatchTreeTest, RemovingASubtreeReturnsItsWatchesAndRootsSurvive) {
    WatchTree tree;
    const auto root = tree.addRoot("/");
    tree.setWatch(root, 1);
    const auto a = tree.addChild(root, "a", 2);
    tree.addChild(a, "b", 3);
    tree.addChild(root, "keep", 4);
    auto wds = tree.removeSubtree(a);
    // The order of the returned descriptors is not part of the contract.
    std::sort(wds.begin(), wds.end());
    EXPECT_EQ(wds, (std::vector<int>{2, 3}));
    EXPECT_EQ(tree.nodeForWd(3), WatchTree::kNone);
    EXPECT_EQ(tree.watchCount(), 2u);
    // A root named "/" must not give "//keep".
    EXPECT_EQ(tree.path(tree.child(root, "keep")), "/keep");

    wds = tree.removeSubtree(root);
    EXPECT_EQ(wds.size(), 2u);
    // Removing a root's subtree keeps the root's node and name but takes its watch, so setWatch
    // can arm it again.
    EXPECT_EQ(tree.wd(root), -1);
    EXPECT_EQ(tree.name(root), "/");
    EXPECT_TRUE(tree.children(root).empty());
    // Freed nodes are reused.
    tree.setWatch(root, 9);
    tree.addChild(root, "again", 10);
    EXPECT_EQ(tree.watchCount(), 2u);
}

TEST(WatchTreeTest, RemovingARootLeavesTheOthersWhole) {
    WatchTree tree;
    const auto first = tree.addRoot("/one");
    tree.setWatch(first, 1);
    tree.addChild(tree.addChild(first, "a", 2), "b", 3);
    const auto second = tree.addRoot("/two");
    tree.setWatch(second, 4);
    const auto kept = tree.addChild(second, "c", 5);

    // Unlike removeSubtree on a root, this also frees the root's own node and takes it off the
    // list.
    auto wds = tree.removeRoot(first);
    std::sort(wds.begin(), wds.end());
    EXPECT_EQ(wds, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(tree.roots(), (std::vector<WatchTree::NodeId>{second}));
    EXPECT_EQ(tree.watchCount(), 2u);
    EXPECT_EQ(tree.path(kept), "/two/c");
    EXPECT_EQ(tree.nodeForWd(1), WatchTree::kNone);
    // Its node is reused by the next root.
    const auto third = tree.addRoot("/three");
    EXPECT_EQ(tree.name(third), "/three");
    // A reused node must carry over neither the old watch nor old children.
    EXPECT_EQ(tree.wd(third), -1);
    EXPECT_TRUE(tree.children(third).empty());
}

}  // namespace
}  // namespace corvd::fswatch::linux_inotify
