#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvd::fswatch {

/// One directory to watch. Depth 0 means no limit: the whole tree below it.
struct WatchPath {
    std::string path;
    int depth = 0;
};

/// What a watcher is created from.
struct Config {
    std::vector<WatchPath> paths;           ///< in the order given
    std::chrono::milliseconds cooldown{0};  ///< per-path merge window
    std::chrono::milliseconds latency{50};  ///< batching window after the first event
    std::size_t queueCapacity = 4096;       ///< events waiting for the consumer
    std::size_t overflowCapacity = 1024;    ///< events set aside when the queue is full
    /// Called on the watcher thread once the initial crawl of every root is done. Optional.
    std::function<void()> onLive;
    /// Whether a change of this path can matter to the consumer. Entries it accepts are
    /// looked at while a root is crawled (one changed since the watcher started is
    /// reported: its own event may have come before its folder was watched) and kept in
    /// the inventory that a rescan after lost events compares with. Optional; called on
    /// the watcher thread.
    std::function<bool(std::string_view path)> relevant;
    /// Whether the consumer cares about entries inside the folder at this path: a symbolic
    /// link that stands there in place of a folder is kept in the inventory, and the folder
    /// it leads to is listed at each sweep, its relevant entries reported under the link's
    /// path. Optional; called on the watcher thread.
    std::function<bool(std::string_view path)> looksBelow;
    /// Whether a change of this relevant path is among those that matter most (hooks,
    /// settings, instructions): the sweep looks at these at every interval however large
    /// the rest of the tree is. Optional (none: every entry waits its turn); called on the
    /// watcher thread.
    std::function<bool(std::string_view path)> sweptFirst;
    /// Called for each relevant entry the initial crawl found unchanged since the watcher
    /// started: the consumer may learn its state, to judge a later change against it.
    /// Optional; called on the watcher thread.
    std::function<void(std::string_view path)> unchanged;
    /// How often the inventory of relevant entries is looked at again for changes that
    /// raised no event (writes through a shared mapping, lost events) and the directories
    /// that could not be watched are listed. Zero: never.
    std::chrono::milliseconds sweepInterval{5000};
    /// The share of one core the whole sweeps may take: one that took longer than this share
    /// of the interval waits longer before the next one (at most a minute); the entries that
    /// matter most are looked at at every interval all the same, and dependencies' files and
    /// linked folders in a budget of their own per pass. Zero: always the interval.
    double sweepShare = 0.001;
    /// How often a folder on a network or user-space file system (NFS, SMB, sshfs and other
    /// FUSE mounts), where no event tells of a change made elsewhere, is listed and compared
    /// with its inventory: at least this, longer for a tree whose listing takes longer.
    std::chrono::milliseconds pollInterval{5000};
    /// Every folder is polled, whatever its file system: for a file system that does not
    /// report changes however it is named, and for tests.
    bool pollAll = false;
    /// Where the inventory of each watched folder is kept between runs, so that a run
    /// reports what changed while none watched (see inventory_file.h). Empty: nowhere,
    /// every run starts afresh.
    std::string stateDirectory;
    /// The token this run stamps its state files with (empty: none).
    std::string runToken;
    /// The runs whose state files are trusted, by token; nothing when no one vouches for
    /// any (corvd run by hand): then every state file is taken as it is.
    std::optional<std::set<std::string, std::less<>>> trustedRuns;
    /// When the run began, by the clock file times are stamped with; set by
    /// `Watcher::create`, before anyone is told it watches.
    std::chrono::system_clock::time_point started{};
};

}  // namespace corvd::fswatch
