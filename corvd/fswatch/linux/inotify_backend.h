#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fswatch/backend.h"
#include "fswatch/inventory.h"
#include "fswatch/inventory_file.h"
#include "fswatch/linux/entry_stat.h"
#include "fswatch/linux/fs_calls.h"
#include "fswatch/linux/inotify_decoder.h"
#include "fswatch/linux/move_pairer.h"
#include "fswatch/linux/owner_cache.h"
#include "fswatch/linux/retired_watches.h"
#include "fswatch/linux/watch_tree.h"
#include "fswatch/rescan_schedule.h"
#include "fswatch/state_writer.h"
#include "unique_fd.h"

namespace corvd::fswatch::linux_inotify {

/// What a crawl reports for the entries it lists.
enum class CrawlMode {
    Silent,        ///< the initial crawl: nothing happened yet
    ReportAll,     ///< a directory that just appeared: everything inside is new
    ReportChanged  ///< a rescan after lost events: entries changed since `rescanSince_`
};

/// Recursive watching on inotify: one watch per directory, added before the directory is
/// listed so that nothing written into a new directory is missed.
///
/// Everything here runs on the thread that calls `run`; no member is shared but the
/// pending roots update and the wake-up descriptor. Calls into a FUSE or network file
/// system go through `fsCalls_`, so that one that hangs stalls nothing else.
class InotifyBackend final : public Backend {
  public:
    InotifyBackend(std::vector<std::string> roots, const Config& config);
    void run(std::stop_token stop, Delivery& delivery) override;
    void setRoots(std::vector<std::string> roots, std::chrono::system_clock::time_point started) override;

  private:
    using NodeId = WatchTree::NodeId;
    using SteadyTime = std::chrono::steady_clock::time_point;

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

    // Events (inotify_backend.cpp).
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

    // A re-sent list of roots.
    void applyRoots();

    // Lost roots waiting to come back.
    void loseRoot(NodeId root);
    void anchorRoot(NodeId root);
    void unanchor(NodeId root);
    void onAnchorEvent(int wd, std::uint32_t mask);

    // Lost events.
    void requestRescan(const std::string& why, std::chrono::system_clock::time_point since);
    void rescan();
    void reportUnseen(const std::string& root);

    // The inventory of rule-relevant entries.
    void refresh(const std::string& path);
    // Whether the file at `path` is another than the one known there: moved over it, or
    // made anew after it was removed.
    bool replacesKnownFile(const std::string& path);
    // Whether something other than a directory stands at `path`.
    bool standsAsFile(const std::string& path);

    // The verification sweep (inotify_sweep.cpp).
    // A pass looks at the entries that matter most (`firstPaths_`) and a budget of the
    // bulk; a whole one, less often when the tree is large, at every entry of the user's own
    // too, lists the unwatched folders and the linked ones.
    void sweep();
    void sweepOwn();
    void sweepFirst();
    void sweepBulk();
    // The tree swept in budgets that holds `path` (a dependency's below node_modules, one
    // listed through a link), by its top; nothing for the user's own entries.
    std::optional<std::string_view> bulkRangeOf(std::string_view path) const;
    // The folder whose entries a sweep looks at.
    struct SweepFolder {
        std::string_view name;
        common::UniqueFd fd{-1};
        FsCalls::Fs fs = nullptr;
        std::vector<std::pair<const std::string*, const FileState*>> slow;  // on a slow fs
    };
    void sweepEntry(SweepFolder& folder, const std::string& path, const FileState& before);
    void endSweepFolder(SweepFolder& folder);
    // The inventory entries `names` of one folder on a slow file system, in one call.
    void sweepFolder(FsCalls::Fs fs, const std::string& folder,
                     std::vector<std::pair<const std::string*, const FileState*>>& entries);
    void noteUnwatched(const std::string& path, int error, CrawlMode mode);
    void reportUnwatchedCount();
    void listUnwatched();
    NodeId watchedNodeAt(const std::string& path) const;
    bool watchAgain(const std::string& dir);
    // A root that could not be watched for want of watches or descriptors, once there is room.
    bool watchRootAgain(const std::string& dir);
    bool isRoot(const std::string& path) const;
    // How a folder the sweeps list is opened: a root as the user named it, through a link
    // too; anything below it never through one.
    int listFlagsFor(const std::string& path) const;
    // False when part of the tree was not listed because its file system does not answer.
    bool listTree(common::UniqueFd fd, const std::string& dir, std::unordered_set<std::string>& seen,
                  int depth, CrawlMode mode);
    // Whether the inventory keeps this entry.
    bool kept(const std::string& path, bool isLink) const;
    // A symbolic link arrived or was found at `path`: when it leads to a folder the consumer
    // looks into, that folder's relevant entries are listed under the link's path.
    void followLink(const std::string& path, CrawlMode mode);
    // Lists what `link` leads to under its own path; false when not all of it answered.
    bool listThroughLink(const std::string& link, std::unordered_set<std::string>& seen, CrawlMode mode);
    void listLinked();
    // The relevant entries below `dir` (reached through the tree) arrived with it.
    void reportArrived(const std::string& dir);
    // A relevant entry found by the initial listing of a root.
    void foundAtStart(const std::string& path, const EntryStat& now, bool isDirectory);

    // Catch-up across runs (inotify_state.cpp).
    void loadState(const std::string& root);
    void reportGoneSinceLastRun(const std::string& root);
    // Hands the records of the folders whose entries changed (or that are due one anyway)
    // to the writer.
    void saveStates();
    void saveStatesIfDue(SteadyTime now);
    // At the end of the run: every due record written, within a bound.
    void finishStates();
    // The watched folders that hold, or lie below, `path`.
    void markRootsOf(const std::string& path, const std::map<std::string, NodeId, std::less<>>& roots);

    // Batching.
    void note(const std::string& path, EventMask types, bool isDirectory, bool replacing = false);
    void flushIfDue(SteadyTime now);
    // Until when a batch that began after a quiet period is held for what usually follows.
    SteadyTime heldUntil() const;
    void deliverTrailing();
    std::chrono::nanoseconds timeUntilDue(SteadyTime now) const;

    std::vector<std::string> rootPaths_;
    // Set by `setRoots` on another thread, taken by the loop.
    std::mutex rootsUpdateMutex_;
    std::optional<std::pair<std::vector<std::string>, std::chrono::system_clock::time_point>> rootsUpdate_;
    std::chrono::nanoseconds latency_;
    std::function<void()> onLive_;
    std::function<bool(std::string_view)> relevant_;
    std::function<void(std::string_view)> unchanged_;
    std::chrono::system_clock::time_point runStart_{};
    Delivery* delivery_ = nullptr;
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

    Batch batch_;
    SteadyTime batchStarted_{};
    SteadyTime lastRemoval_{};  ///< of the batch's latest removal, for holding it
    std::chrono::system_clock::time_point batchStartedWall_{};
    // The earliest change time a rescan that fed the batch looked back to: should the batch
    // not fit the queue, the next rescan looks back as far.
    std::chrono::system_clock::time_point batchSince_ = std::chrono::system_clock::time_point::max();
    SteadyTime lastFlush_{};

    RescanSchedule rescans_;
    std::chrono::system_clock::time_point lastDrained_{};
    std::chrono::system_clock::time_point rescanSince_{};
    bool rescanning_ = false;
    std::unordered_set<std::string> rescanSeen_;  // rule-relevant entries the rescan listed
    std::vector<std::string> rescanUnlisted_;     // directories it could not list
    Inventory inventory_;

    std::chrono::nanoseconds sweepInterval_;
    double sweepShare_ = 0;
    SteadyTime nextSweep_{};
    SteadyTime nextWholeSweep_{};
    std::chrono::nanoseconds wholeSweepInterval_;
    std::function<bool(std::string_view)> first_;
    std::uint64_t firstPathsVersion_ = static_cast<std::uint64_t>(-1);  // of the inventory they are of
    std::vector<std::string> firstPaths_;                               // as the last whole sweep found them
    std::string bulkCursor_;                                            // where the next bulk budget begins
    bool anyBulk_ = false;                       // whether the last whole sweep found any
    std::string linkCursor_;                     // the link the last pass listed last
    std::set<std::string> unwatched_;            // directories no watch could be added for
    std::set<std::string, std::less<>> linked_;  // links to folders, listed at each sweep
    std::function<bool(std::string_view)> looksBelow_;
    EventType arrival_ = EventType::Create;   // how a listing reports what it finds new
    std::size_t listBudget_ = 0;              // entries a listing through a link may still look up
    std::size_t nameBudget_ = 0;              // names it may still read
    std::optional<FsCalls::Fs> throughLink_;  // while listing through a link: where it leads

    std::string stateDirectory_;
    std::string runToken_;
    std::optional<std::set<std::string, std::less<>>> trustedRuns_;
    std::optional<InventoryEntries> catchUp_;  // the last run's inventory of the root being crawled
    std::uint64_t savedVersion_ = 0;
    std::optional<SteadyTime> stateDue_;
    std::set<std::string, std::less<>> recordsDue_;  // roots whose record is to be written
    std::optional<StateWriter> stateWriter_;
    std::size_t unwatchedReported_ = 0;
    long long unwatchedIntervalReported_ = 0;  // seconds
    // Its workers hold nothing of this object: a stuck one may outlive it.
    FsCalls fsCalls_;
};

}  // namespace corvd::fswatch::linux_inotify
