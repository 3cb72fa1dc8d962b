// The verification sweep: what no event told of. A write through a shared mapping raises
// no inotify event, a lost event hides a change, and a directory the watch budget left
// unwatched raises none at all; every few seconds the inventory is looked at again and
// the unwatched directories are listed.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_set>

#include "fswatch/diagnostics.h"
#include "fswatch/fsio/entry_stat.h"
#include "fswatch/fsio/guarded_io.h"
#include "fswatch/watch_policy.h"

namespace corvd::fswatch {

using fsio::EntryStat;
using fsio::existsOn;
using fsio::FsCalls;
using fsio::listOn;
using fsio::openOn;
using fsio::statAllOn;
using fsio::statEntry;
using fsio::statOn;
using fsio::statTargetOn;

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
// A link may lead anywhere, / included: the entries and folders a listing through one
// may look up...
constexpr std::size_t kLinkListLimit = 20000;
// ... and the names it may read there: a listing costs little per name.
constexpr std::size_t kLinkNameLimit = 1000000;
// What the listings through links may ask of their file systems in one pass, together: a
// link listed whole each pass, in turn.
constexpr std::size_t kLinkedPerPass = 2 * kLinkListLimit;
constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);
constexpr std::chrono::nanoseconds kLongestSweepInterval = std::chrono::minutes(1);
// Dependencies' files and those listed through links looked at per pass.
constexpr std::size_t kBulkPerPass = 4000;
// Entries looked at at every interval however large the rest is (hooks, settings,
// instructions): far more than any real tree has.
constexpr std::size_t kMostSweptFirst = 20000;

bool below(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

}  // namespace

bool WatchPolicy::isRoot(const std::string& path) const {
    const auto roots = trees_.rootNames();
    return std::find(roots.begin(), roots.end(), path) != roots.end();
}

bool WatchPolicy::inTree(const std::string& path, bool rootsToo) const {
    const auto roots = trees_.rootNames();
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        return (rootsToo && path == root) || below(path, root);
    });
}

int WatchPolicy::listFlagsFor(const std::string& path) const {
    return isRoot(path) ? kListFlags & ~O_NOFOLLOW : kListFlags;
}

void WatchPolicy::noteUnwatched(const std::string& path, int error, CrawlMode mode) {
    // Gone or replaced meanwhile: its parent's watch tells of that.
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return;
    unwatched_.insert(path);
    // Listed now, as the crawl would have: the sweeps compare with what this finds.
    std::unordered_set<std::string> seen;
    int openError = 0;
    listWhole(path, mode, seen, openError);
}

bool WatchPolicy::kept(const std::string& path, bool isLink) const {
    return (relevant_ && relevant_(path)) || (isLink && looksBelow_ && looksBelow_(path));
}

void WatchPolicy::followLink(const std::string& path, CrawlMode mode) {
    if (!(looksBelow_ && looksBelow_(path)) && !inventory_.hasBelow(path)) return;
    const auto st = statOn(fsCalls_, fsCalls_.at(path), AT_FDCWD, path, path);
    if (st && !(*st && (*st)->state.isLink())) return;
    // Not answering: kept, and listed by a sweep once it answers.
    linked_.insert(path);
    if (!st) return;
    std::unordered_set<std::string> seen;
    listThroughLink(path, seen, mode);
}

bool WatchPolicy::listThroughLink(const std::string& link, std::unordered_set<std::string>& seen,
                                  CrawlMode mode) {
    // The link may lead anywhere, onto a slow file system too, through further links: its
    // target is resolved by the links' own worker, and what lies there is asked of the
    // file system that holds it.
    const auto target = fsCalls_.run(fsCalls_.linkResolver(link), [link] {
        char resolved[PATH_MAX];
        return ::realpath(link.c_str(), resolved) ? std::string(resolved) : std::string();
    });
    if (!target) return false;
    if (target->empty()) return true;  // leads nowhere: nothing below it
    const FsCalls::Fs fs = fsCalls_.at(*target);
    common::UniqueFd fd =
        openOn(fsCalls_, fs, AT_FDCWD, *target, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (!fd.valid()) return errno != ETIMEDOUT;
    throughLink_ = fs;
    listBudget_ = kLinkListLimit;
    nameBudget_ = kLinkNameLimit;
    const bool whole = listTree(std::move(fd), link, seen, 0, mode);
    throughLink_.reset();
    return whole;
}

void WatchPolicy::listLinked() {
    // In turn from where the last pass stopped, until the pass's budget is spent.
    std::vector<std::string> order(linked_.upper_bound(linkCursor_), linked_.end());
    order.insert(order.end(), linked_.begin(), linked_.upper_bound(linkCursor_));
    std::size_t spent = 0;
    for (const std::string& link : order) {
        if (spent >= kLinkedPerPass) break;
        linkCursor_ = link;
        // Gone, or a real folder in its place, which is watched and crawled as such, or in a
        // folder no longer watched.
        const bool inside = inTree(link, false);
        const auto st = inside ? statOn(fsCalls_, fsCalls_.at(link), AT_FDCWD, link, link) : std::nullopt;
        if (!inside || (st && !(*st && (*st)->state.isLink()))) {
            linked_.erase(link);
            continue;
        }
        std::unordered_set<std::string> seen;
        listBudget_ = kLinkListLimit;
        // What was not listed is unknown, not gone.
        const bool whole = st && listThroughLink(link, seen, CrawlMode::ReportChanged);
        spent += kLinkListLimit - listBudget_;
        if (!whole) continue;
        for (const std::string& path : inventory_.pathsBelow(link)) {
            if (!seen.contains(path) && !batch_.holds(path)) note(path, bitOf(EventType::Delete), false);
        }
    }
}

void WatchPolicy::reportArrived(const std::string& dir) {
    // Entries that no rule is about at their new place are no longer kept.
    for (const std::string& path : inventory_.pathsBelow(dir)) {
        if (!kept(path, false)) inventory_.forget(path);
    }
    common::UniqueFd fd = openOn(fsCalls_, fsCalls_.at(dir), AT_FDCWD, dir, kListFlags);
    if (!fd.valid()) return;
    std::unordered_set<std::string> seen;
    arrival_ = EventType::Rename;
    listBudget_ = nameBudget_ = kUnlimited;
    // Compared with what was kept: an entry a rule was already about, moved as it was, is
    // no news.
    listTree(std::move(fd), dir, seen, 0, CrawlMode::ReportChanged);
    arrival_ = EventType::Create;
}

void WatchPolicy::reportUnwatchedCount() {
    // The interval they are really listed at: the whole sweeps', which a large tree spaces.
    const long long seconds = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::seconds>(wholeSweepInterval_ + 500ms).count());
    const bool sameInterval =
        seconds * 2 > unwatchedIntervalReported_ && seconds < unwatchedIntervalReported_ * 2;
    if (unwatched_.size() == unwatchedReported_ && (unwatched_.empty() || sameInterval)) return;
    const bool before = unwatchedReported_ > 0;
    unwatchedReported_ = unwatched_.size();
    if (unwatched_.empty()) {
        // Room again (the limit raised, watches freed): the end of the error above.
        if (before) logDiagnostic(LogLevel::Warning, "Every directory is watched now");
        return;
    }
    unwatchedIntervalReported_ = seconds;
    logDiagnostic(LogLevel::Error, std::to_string(unwatched_.size()) +
                                       (unwatched_.size() == 1 ? " directory is" : " directories are") +
                                       " not watched; corvd lists " +
                                       (unwatched_.size() == 1 ? "it" : "them") + " every " +
                                       std::to_string(seconds) + " s instead");
}

void WatchPolicy::sweep() {
    const auto started = SteadyClock::now();
    const bool whole = started >= nextWholeSweep_;
    nextSweep_ = started + sweepInterval_;
    // A consumer that is behind gets its events first; the next sweep finds the rest.
    if (!delivery_->hasRoom()) return;
    if (!whole) {
        sweepFirst();
        sweepBulk();
        return;
    }
    const auto waitedBefore = fsCalls_.waited();
    sweepOwn();
    listUnwatched();
    // A large tree of the user's own is looked at as a whole less often, so that the sweeps
    // stay within their share of a core; waiting on a slow file system takes none. What
    // matters most is looked at at every interval all the same, and the rest has a budget
    // of its own per pass: neither stretches the interval.
    const auto took = SteadyClock::now() - started - (fsCalls_.waited() - waitedBefore);
    wholeSweepInterval_ = sweepInterval_;
    if (sweepShare_ > 0) {
        const auto wanted = std::chrono::duration_cast<std::chrono::nanoseconds>(took / sweepShare_);
        const auto limit = std::max<std::chrono::nanoseconds>(sweepInterval_, kLongestSweepInterval);
        wholeSweepInterval_ = std::clamp<std::chrono::nanoseconds>(wanted, sweepInterval_, limit);
    }
    nextWholeSweep_ = started + wholeSweepInterval_;
    sweepBulk();
    listLinked();
    reportUnwatchedCount();
}

std::optional<std::string_view> WatchPolicy::bulkRangeOf(std::string_view path) const {
    // A dependency's files, below the outermost node_modules.
    if (const std::size_t at = path.find("/node_modules/"); at != std::string_view::npos)
        return path.substr(0, at + std::string_view("/node_modules").size());
    // Files listed through a link, below the link.
    if (linked_.empty()) return std::nullopt;
    for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        if (linked_.contains(path.substr(0, slash))) return path.substr(0, slash);
    }
    return std::nullopt;
}

void WatchPolicy::sweepOwn() {
    // Entries come in path order, so those of one folder come together, and a tree that
    // is swept in budgets is skipped in one step.
    const auto& entries = inventory_.entries();
    SweepFolder folder;
    // Which entries matter most is asked of the rules again only when the entries changed.
    const bool sortOut = inventory_.version() != firstPathsVersion_;
    if (sortOut) firstPaths_.clear();
    firstPathsVersion_ = inventory_.version();
    anyBulk_ = false;
    for (auto it = entries.begin(); it != entries.end();) {
        if (const auto range = bulkRangeOf(it->first)) {
            anyBulk_ = true;
            it = entries.lower_bound(std::string(*range) + '0');
            continue;
        }
        if (sortOut && first_ && firstPaths_.size() < kMostSweptFirst && first_(it->first))
            firstPaths_.push_back(it->first);
        sweepEntry(folder, it->first, it->second);
        ++it;
    }
    endSweepFolder(folder);
}

void WatchPolicy::sweepFirst() {
    SweepFolder folder;
    for (const std::string& path : firstPaths_) {
        // Gone since: its removal was reported, or is on its way.
        const auto it = inventory_.entries().find(path);
        if (it != inventory_.entries().end()) sweepEntry(folder, it->first, it->second);
    }
    endSweepFolder(folder);
}

void WatchPolicy::sweepBulk() {
    // A budget per pass, each pass going on where the last one stopped: a hundred thousand
    // files of dependencies are all looked at within minutes and never hold up the rest.
    if (!anyBulk_) return;
    const auto& entries = inventory_.entries();
    SweepFolder folder;
    auto it = entries.upper_bound(bulkCursor_);
    std::size_t budget = kBulkPerPass;
    for (std::size_t visited = 0; visited < entries.size() && budget > 0; ++visited) {
        if (it == entries.end()) {
            endSweepFolder(folder);
            it = entries.begin();
        }
        if (bulkRangeOf(it->first)) {
            sweepEntry(folder, it->first, it->second);
            --budget;
        }
        bulkCursor_ = it->first;
        ++it;
    }
    endSweepFolder(folder);
}

void WatchPolicy::sweepEntry(SweepFolder& folder, const std::string& path, const FileState& before) {
    // Already on its way: the batch's event tells of it.
    if (batch_.holds(path)) return;
    const std::size_t slash = path.rfind('/');
    const std::string_view parent = std::string_view(path).substr(0, slash);
    if (parent != folder.name || (!folder.fs && !folder.fd.valid())) {
        // A new folder: looked up once for all of its entries, which is most of what a stat
        // by path costs.
        endSweepFolder(folder);
        folder.name = parent;
        folder.fs = fsCalls_.at(parent.empty() ? "/" : parent);
        folder.fd = folder.fs ? common::UniqueFd()
                              : common::UniqueFd(::open(slash == 0 ? "/" : std::string(parent).c_str(),
                                                        O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (folder.fs) {
        folder.slow.emplace_back(&path, &before);
        return;
    }
    auto now = folder.fd.valid() ? statEntry(folder.fd.get(), path.c_str() + slash + 1, false) : std::nullopt;
    // A link may lead onto a file system that does not answer: unknown until it does.
    if (now && now->state.isLink() &&
        !statTargetOn(fsCalls_, *now, folder.fd.get(), path.c_str() + slash + 1, path))
        return;
    const EventMask types = changeTypes(before, now ? std::optional(now->state) : std::nullopt);
    if (types != 0) note(path, types, now ? now->isDirectory : before.isDirectory());
}

void WatchPolicy::endSweepFolder(SweepFolder& folder) {
    if (!folder.slow.empty()) sweepFolder(folder.fs, std::string(folder.name), folder.slow);
}

void WatchPolicy::sweepFolder(FsCalls::Fs fs, const std::string& folder,
                              std::vector<std::pair<const std::string*, const FileState*>>& entries) {
    // One hand-over to the file system's worker for the whole folder, not one per entry.
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) names.push_back(entry.first->substr(folder.size() + 1));
    const auto found = statAllOn(fsCalls_, fs, folder, std::move(names));
    // Not answering: unknown, not gone; a rescan looks once it answers again.
    for (std::size_t i = 0; found && i < entries.size(); ++i) {
        const std::optional<EntryStat>& now = (*found)[i];
        const FileState& before = *entries[i].second;
        const EventMask types = changeTypes(before, now ? std::optional(now->state) : std::nullopt);
        if (types != 0) note(*entries[i].first, types, now ? now->isDirectory : before.isDirectory());
    }
    entries.clear();
}

bool WatchPolicy::listWhole(const std::string& dir, CrawlMode mode, std::unordered_set<std::string>& seen,
                            int& error) {
    error = 0;
    common::UniqueFd fd = openOn(fsCalls_, fsCalls_.at(dir), AT_FDCWD, dir, listFlagsFor(dir));
    if (!fd.valid()) {
        error = errno;
        return false;
    }
    listBudget_ = nameBudget_ = kUnlimited;
    return listTree(std::move(fd), dir, seen, 0, mode);
}

void WatchPolicy::reportMissing(const std::string& dir, const std::unordered_set<std::string>& seen) {
    std::vector<std::pair<std::string, bool>> gone;
    for (const std::string& path : inventory_.pathsBelow(dir)) {
        if (seen.contains(path) || batch_.holds(path)) continue;
        const auto known = inventory_.find(path);
        gone.emplace_back(path, known && known->isDirectory());
    }
    noteGone(dir, gone);
}

void WatchPolicy::linkGone(const std::string& path) {
    if (linked_.erase(path) > 0) inventory_.forgetBelow(path);
}

void WatchPolicy::listUnwatched() {
    for (auto it = unwatched_.begin(); it != unwatched_.end();) {
        const std::string top = *it;
        // Below a folder no longer watched: what was kept of it went with it.
        if (!inTree(top, true)) {
            it = unwatched_.erase(it);
            continue;
        }
        std::unordered_set<std::string> seen;
        int error = 0;
        if (!listWhole(top, CrawlMode::ReportChanged, seen, error)) {
            if (error == ENOENT || error == ENOTDIR) {
                reportMissing(top, seen);
                it = unwatched_.erase(it);
            } else {
                ++it;  // still unreadable, or not all of it answered: unknown, not gone
            }
            continue;
        }
        reportMissing(top, seen);
        // Watched after all when the limit was raised or watches were freed.
        if (trees_.watchAgain(top)) {
            it = unwatched_.erase(it);
            continue;
        }
        ++it;
    }
}

bool WatchPolicy::listTree(common::UniqueFd fd, const std::string& dir, std::unordered_set<std::string>& seen,
                           int depth, CrawlMode mode) {
    // Deep enough for any project; a loop of bind mounts cannot keep the sweep going.
    if (depth > 64) return true;
    const FsCalls::Fs fs = throughLink_ ? *throughLink_ : fsCalls_.at(dir);
    std::vector<std::string> subdirs;
    bool whole = true;
    const bool listed = listOn(fsCalls_, fs, fd.get(), [&](const char* name, unsigned char type) {
        // Names cost little; what is asked of the file system is what the budget counts.
        if (nameBudget_ == 0) {
            whole = false;
            return;
        }
        --nameBudget_;
        const std::string path = dir + "/" + name;
        bool isDirectory = type == DT_DIR;
        std::optional<EntryStat> now;
        const bool relevant = kept(path, type == DT_LNK);
        if (relevant || type == DT_UNKNOWN) {
            if (listBudget_ == 0) {
                whole = false;
                return;
            }
            --listBudget_;
            const auto answered =
                statOn(fsCalls_, throughLink_ ? fs : fsCalls_.at(path), fd.get(), name, path);
            if (!answered) {
                whole = false;
                return;
            }
            now = *answered;
        }
        if (type == DT_UNKNOWN) isDirectory = now && now->isDirectory;
        if (relevant && now) {
            seen.insert(path);
            if (mode == CrawlMode::Silent) {
                foundAtStart(path, *now, isDirectory);
            } else if (mode == CrawlMode::ReportAll) {
                note(path, bitOf(arrival_), isDirectory);
            } else if (!batch_.holds(path)) {
                const EventMask types = changeTypes(inventory_.find(path), now->state);
                if (types != 0)
                    note(path, arrival_ == EventType::Rename ? bitOf(arrival_) : types, isDirectory);
            }
        }
        if (isDirectory) subdirs.emplace_back(name);
    });
    if (!listed) whole = false;
    // Folders that rules look into first: a link to a large folder must not use its budget
    // up before its hooks are reached.
    if (looksBelow_)
        std::stable_partition(subdirs.begin(), subdirs.end(),
                              [&](const std::string& name) { return looksBelow_(dir + "/" + name); });
    for (const std::string& name : subdirs) {
        const std::string path = dir + "/" + name;
        if (listBudget_ == 0) {
            whole = false;
            break;
        }
        --listBudget_;
        common::UniqueFd child =
            openOn(fsCalls_, throughLink_ ? fs : fsCalls_.at(path), fd.get(), name, kListFlags);
        if (child.valid()) {
            whole &= listTree(std::move(child), path, seen, depth + 1, mode);
        } else if (errno == ETIMEDOUT) {
            whole = false;
        }
    }
    return whole;
}

}  // namespace corvd::fswatch
