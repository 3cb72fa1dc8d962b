#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fswatch/backend.h"
#include "fswatch/linux/inotify_decoder.h"
#include "fswatch/linux/move_pairer.h"
#include "fswatch/linux/owner_cache.h"
#include "fswatch/linux/retired_watches.h"
#include "fswatch/linux/watch_tree.h"
#include "fswatch/watch_policy.h"
#include "unique_fd.h"

namespace corvd::fswatch::linux_inotify {

/// Recursive watching on inotify: one watch per directory, added before the directory is
/// listed so that nothing written into a new directory is missed. What is the same for
/// every backend (inventory, sweep, catch-up, rescan, batching) is `policy_`'s.
///
/// Everything here runs on the thread that calls `run`; no member is shared but the
/// pending roots update and the wake-up descriptor. Calls into a FUSE or network file
/// system go through the policy's `fs()`, so that one that hangs stalls nothing else.
class InotifyBackend final : public Backend, private WatchedTrees {
  public:
    InotifyBackend(std::vector<std::string> roots, const Config& config);
    void run(std::stop_token stop, Delivery& delivery) override;
    void setRoots(std::vector<std::string> roots, std::chrono::system_clock::time_point started) override;

  private:
    using NodeId = WatchTree::NodeId;
    using SteadyTime = std::chrono::steady_clock::time_point;

    // What the policy asks.
    std::vector<std::string> rootNames() const override;
    bool watching(const std::string& root) const override;
    void rescanRoots() override;
    bool watchAgain(const std::string& dir) override;

    // Setting up watches (inotify_crawl.cpp).
    void startRoot(NodeId root);
    bool restoreRoot(NodeId root);
    int addWatch(int dirFd, const std::string& path);
    void reportWatchError(int error, const std::string& path);
    void crawl(NodeId top, common::UniqueFd fd, CrawlMode mode);
    std::vector<std::string> listDirectory(int fd, std::string& path, CrawlMode mode, NodeId node);
    // One listed entry of `listDirectory`; false when its file system did not answer.
    bool listEntry(int fd, const char* name, unsigned char type, const std::string& path, CrawlMode mode,
                   std::vector<std::string>& subdirs);
    void addDirectory(NodeId parent, std::string_view name, const std::string& path);
    common::UniqueFd openDirectory(NodeId parent, std::string_view name, const std::string& path);

    // Events (inotify_events.cpp).
    bool drain();
    void handle(const InotifyRecord& record);
    void handleChild(NodeId node, const InotifyRecord& record);
    void handleSelf(NodeId node, const InotifyRecord& record);
    void handleIgnored(int wd, NodeId node);
    void resolveMoves(bool all);
    bool movedOutBeforeThis(NodeId node);
    void retire(NodeId node);
    void releaseWatch(int wd);
    EventMask attributeTypes(const std::string& path);
    void rememberOwner(const std::string& path);

    // Roots (inotify_roots.cpp): a re-sent list, lost roots waiting to come back, folders
    // watched again once there is room.
    void applyRoots();
    void loseRoot(NodeId root);
    void anchorRoot(NodeId root);
    void unanchor(NodeId root);
    void onAnchorEvent(int wd, std::uint32_t mask);
    NodeId watchedNodeAt(const std::string& path) const;
    bool watchBelowAgain(const std::string& dir);
    bool watchRootAgain(const std::string& dir);

    std::vector<std::string> rootPaths_;
    // Set by `setRoots` on another thread, taken by the loop.
    std::mutex rootsUpdateMutex_;
    std::optional<std::pair<std::vector<std::string>, std::chrono::system_clock::time_point>> rootsUpdate_;
    common::UniqueFd inotify_;
    common::UniqueFd wake_;
    WatchTree tree_;
    RetiredWatches retired_;
    std::unordered_map<int, std::vector<NodeId>> anchors_;  // ancestor watch -> roots waiting below it
    std::unordered_map<NodeId, int> anchorOf_;
    // The second half of a directory exchange (RENAME_EXCHANGE) already applied to the tree.
    struct AppliedExchange {
        NodeId fromParent = WatchTree::kNone;
        std::string fromName;
        std::uint32_t cookie = 0;
        bool active = false;
    };
    AppliedExchange exchange_;
    // Whether the node of a waiting move still is the directory that moved.
    bool stillThere(const MovePairer::Move& move) const { return tree_.nodeForWd(move.wd) == move.node; }
    bool applyExchange(const MovePairer::Move& move, NodeId existing, NodeId parent, std::string_view name);
    MovePairer moves_;
    OwnerCache owners_;  // of files created while watching; the inventory knows the rest
    bool watchLimitReported_ = false;
    std::chrono::system_clock::time_point lastDrained_{};
    WatchPolicy policy_;
    fsio::FsCalls& fs_;
};

}  // namespace corvd::fswatch::linux_inotify
