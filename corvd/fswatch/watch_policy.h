#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fswatch/config.h"
#include "fswatch/delivery.h"
#include "fswatch/fsio/entry_stat.h"
#include "fswatch/fsio/fs_calls.h"
#include "fswatch/inventory.h"
#include "fswatch/inventory_file.h"
#include "fswatch/rescan_schedule.h"
#include "fswatch/state_writer.h"
#include "unique_fd.h"

namespace corvd::fswatch {

/// What a listing reports for the entries it finds.
enum class CrawlMode {
    Silent,        ///< the first listing of a root: nothing happened yet
    ReportAll,     ///< a directory that just appeared: everything inside is new
    ReportChanged  ///< a look after lost events or a poll: entries changed since it was last told
};

/// The facts only a backend knows of the trees it watches, asked by the policy.
class WatchedTrees {
  public:
    virtual ~WatchedTrees() = default;
    /// The roots, as they were named.
    virtual std::vector<std::string> rootNames() const = 0;
    /// Whether `root` is watched now (one that went and waits to come back is not).
    virtual bool watching(const std::string& root) const = 0;
    /// Looks at every root again after lost events, reporting through the policy what changed
    /// (`WatchPolicy::rescanning` is true meanwhile).
    virtual void rescanRoots() = 0;
    /// A folder the sweeps list for want of a watch: watches it after all if there is room
    /// now; true when it is watched.
    virtual bool watchAgain(const std::string& dir) = 0;
};

/// What every backend does the same way, whatever tells it of changes: the inventory of
/// rule-relevant entries and its sweep, the catch-up across runs, the rescan after lost
/// events, batching with its holds, and the listings that report folders that arrive whole.
///
/// A backend drives it from its own thread: `start`, then `tick` after each round of
/// events, waiting at most `timeUntilDue`; `finish` at the end. Calls into the trees go
/// through `fs()`, so that a file system that does not answer stalls nothing else.
class WatchPolicy {
  public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    WatchPolicy(const Config& config, WatchedTrees& trees);
    WatchPolicy(const WatchPolicy&) = delete;
    WatchPolicy& operator=(const WatchPolicy&) = delete;

    /// Before the first root is listed: changes go to `delivery` from now on.
    void start(Delivery& delivery);
    /// Every root was listed once: the sweeps begin and the consumer is told it is live.
    void started();
    /// The periodic work: file systems that answer again, a due rescan or sweep, the batch
    /// and trailing events that are due, the state records.
    void tick();
    /// How long the backend may wait for input before `tick` has work (negative: no limit).
    std::chrono::nanoseconds timeUntilDue(SteadyTime now) const;
    /// The end of the run: every due record is written, within a bound.
    void finish();
    /// Whether nothing waits to be done but the next sweep: a backend with no roots need not
    /// wake up for that.
    bool idle() const;

    /// The run began at `started` (by the file-time clock): roots added from now on report
    /// what changed since then while they were listed.
    void restartClock(WallTime started) { runStart_ = started; }

    fsio::FsCalls& fs() { return fsCalls_; }
    Inventory& inventory() { return inventory_; }

    // Batching.
    /// Adds a change to the batch; `replacing` when a new file took a known one's place.
    void note(const std::string& path, EventMask types, bool isDirectory, bool replacing = false);
    /// A file a rule is about was moved away: an editor's save, whose new file follows.
    void departed();
    /// Its writer closed `path`: a change merged since need not wait for its cooldown.
    void writeClosed(const std::string& path);
    bool batchHolds(const std::string& path) const { return batch_.holds(path); }
    /// Whether the file at `path` is another than the one known there: moved over it, or
    /// made anew after it was removed. Asked as its event is read.
    bool replacesKnownFile(const std::string& path);

    // Lost events.
    /// Asks for a rescan of every root that reports what changed since `since`; `why` is
    /// said once per rescan.
    void requestRescan(const std::string& why, WallTime since);
    /// While `WatchedTrees::rescanRoots` runs.
    bool rescanning() const { return rescanning_; }
    /// How far back a listing in `CrawlMode::ReportChanged` counts a change as news.
    WallTime rescanSince() const { return rescanSince_; }
    void setRescanSince(WallTime since) { rescanSince_ = since; }
    /// A relevant entry a rescan listed; `notListed` a folder it could not.
    void seen(const std::string& path) { rescanSeen_.insert(path); }
    void notListed(const std::string& dir) { rescanUnlisted_.push_back(dir); }
    void forgetSeen() { rescanSeen_.clear(); }
    /// The relevant entries below `root` a rescan did not find: gone while events were lost.
    void reportUnseen(const std::string& root);

    // Listings.
    /// Whether the inventory keeps this entry.
    bool kept(const std::string& path, bool isLink) const;
    /// Whether a change of `path` can matter to the consumer.
    bool relevant(const std::string& path) const { return relevant_ && relevant_(path); }
    /// A relevant entry found by the first listing of a root.
    void foundAtStart(const std::string& path, const fsio::EntryStat& now, bool isDirectory);
    /// A symbolic link arrived or was found at `path`: when it leads to a folder the consumer
    /// looks into, that folder's relevant entries are listed under the link's path.
    void followLink(const std::string& path, CrawlMode mode);
    /// Whether the consumer looks into any folder (see `Config::looksBelow`).
    bool followsLinks() const { return static_cast<bool>(looksBelow_); }
    /// The link at `path` went: what was listed through it went with it.
    void linkGone(const std::string& path);
    /// The relevant entries below `dir` (reached through the tree) arrived with it.
    void reportArrived(const std::string& dir);
    /// How a listing reports what it finds new: as created, or as moved in.
    EventType arrival() const { return arrival_; }
    void setArrival(EventType arrival) { arrival_ = arrival; }
    /// A folder that could not be watched (`error`): listed now, as the crawl would have,
    /// and at each whole sweep.
    void noteUnwatched(const std::string& path, int error, CrawlMode mode);
    /// Lists the whole tree at `dir` and reports by `mode` what it finds, with no budget;
    /// `seen` gets its relevant entries. False when part of it did not answer, with
    /// `error` set when `dir` itself could not be opened (0 otherwise).
    bool listWhole(const std::string& dir, CrawlMode mode, std::unordered_set<std::string>& seen, int& error);
    /// Reports the entries kept below `dir` that `seen` lacks as gone.
    void reportMissing(const std::string& dir, const std::unordered_set<std::string>& seen);

    // Catch-up across runs.
    /// Reads the last run's record of `root`, compared with by the listing that follows.
    void loadState(const std::string& root);
    /// After the first listing of `root`: what the last run's record has and the listing
    /// did not find is reported gone.
    void reportGoneSinceLastRun(const std::string& root);
    /// A root went: its entries are no longer kept.
    void forgetRoot(const std::string& root) { inventory_.forgetBelow(root); }

    /// Says how many directories are not watched, when that changed.
    void reportUnwatchedCount();
    /// The sweep's own interval.
    std::chrono::nanoseconds sweepInterval() const { return sweepInterval_; }

  private:
    void refresh(const std::string& path);
    bool standsAsFile(const std::string& path);

    // Batching.
    void flushIfDue(SteadyTime now);
    SteadyTime heldUntil() const;
    void deliverTrailing();
    void rescan();

    // The verification sweep (policy_sweep.cpp).
    // A pass looks at the entries that matter most (`firstPaths_`) and a budget of the
    // bulk; a whole one, less often when the tree is large, at every entry of the user's own
    // too, lists the unwatched folders and the linked ones.
    void sweep();
    void sweepOwn();
    void sweepFirst();
    void sweepBulk();
    std::optional<std::string_view> bulkRangeOf(std::string_view path) const;
    struct SweepFolder {
        std::string_view name;
        common::UniqueFd fd{-1};
        fsio::FsCalls::Fs fs = nullptr;
        std::vector<std::pair<const std::string*, const FileState*>> slow;  // on a slow fs
    };
    void sweepEntry(SweepFolder& folder, const std::string& path, const FileState& before);
    void endSweepFolder(SweepFolder& folder);
    void sweepFolder(fsio::FsCalls::Fs fs, const std::string& folder,
                     std::vector<std::pair<const std::string*, const FileState*>>& entries);
    void listUnwatched();
    bool isRoot(const std::string& path) const;
    // Whether `path` lies below a root, or is one when `rootsToo`.
    bool inTree(const std::string& path, bool rootsToo) const;
    int listFlagsFor(const std::string& path) const;
    bool listTree(common::UniqueFd fd, const std::string& dir, std::unordered_set<std::string>& seen,
                  int depth, CrawlMode mode);
    bool listThroughLink(const std::string& link, std::unordered_set<std::string>& seen, CrawlMode mode);
    void listLinked();

    // Catch-up (policy_state.cpp).
    void saveStates();
    void saveStatesIfDue(SteadyTime now);
    // Reports `gone` (paths below `root`, whether each was a directory) removed, and the
    // topmost folder each went with.
    void noteGone(const std::string& root, const std::vector<std::pair<std::string, bool>>& gone);
    void markRootsOf(const std::string& path, const std::set<std::string, std::less<>>& roots);

    WatchedTrees& trees_;
    std::chrono::nanoseconds latency_;
    std::function<void()> onLive_;
    std::function<bool(std::string_view)> relevant_;
    std::function<void(std::string_view)> unchanged_;
    std::function<bool(std::string_view)> first_;
    std::function<bool(std::string_view)> looksBelow_;
    WallTime runStart_{};
    Delivery* delivery_ = nullptr;
    Inventory inventory_;

    Batch batch_;
    SteadyTime batchStarted_{};
    SteadyTime lastRemoval_{};  ///< of the batch's latest removal, for holding it
    WallTime batchStartedWall_{};
    // The earliest change time a rescan that fed the batch looked back to: should the batch
    // not fit the queue, the next rescan looks back as far.
    WallTime batchSince_ = WallTime::max();
    SteadyTime lastFlush_{};

    RescanSchedule rescans_;
    WallTime rescanSince_{};
    bool rescanning_ = false;
    std::unordered_set<std::string> rescanSeen_;  // rule-relevant entries the rescan listed
    std::vector<std::string> rescanUnlisted_;     // directories it could not list

    std::chrono::nanoseconds sweepInterval_;
    double sweepShare_ = 0;
    SteadyTime nextSweep_{};
    SteadyTime nextWholeSweep_{};
    std::chrono::nanoseconds wholeSweepInterval_;
    std::uint64_t firstPathsVersion_ = static_cast<std::uint64_t>(-1);  // of the inventory they are of
    std::vector<std::string> firstPaths_;                               // as the last whole sweep found them
    std::string bulkCursor_;                                            // where the next bulk budget begins
    bool anyBulk_ = false;                       // whether the last whole sweep found any
    std::string linkCursor_;                     // the link the last pass listed last
    std::set<std::string> unwatched_;            // directories no watch could be added for
    std::set<std::string, std::less<>> linked_;  // links to folders, listed at each sweep
    EventType arrival_ = EventType::Create;
    std::size_t listBudget_ = 0;                    // entries a listing through a link may still look up
    std::size_t nameBudget_ = 0;                    // names it may still read
    std::optional<fsio::FsCalls::Fs> throughLink_;  // while listing through a link: where it leads
    std::size_t unwatchedReported_ = 0;
    long long unwatchedIntervalReported_ = 0;  // seconds

    std::string stateDirectory_;
    std::string runToken_;
    std::optional<std::set<std::string, std::less<>>> trustedRuns_;
    std::optional<InventoryEntries> catchUp_;  // the last run's inventory of the root being listed
    std::uint64_t savedVersion_ = 0;
    std::optional<SteadyTime> stateDue_;
    std::set<std::string, std::less<>> recordsDue_;  // roots whose record is to be written
    std::optional<StateWriter> stateWriter_;
    // Its workers hold nothing of this object: a stuck one may outlive it.
    fsio::FsCalls fsCalls_;
};

}  // namespace corvd::fswatch
