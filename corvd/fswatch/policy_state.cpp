// Catch-up across runs: each root's inventory is kept in a state file, and the next run
// over that root reports what changed while no run watched it.

#include <sys/stat.h>

#include <map>
#include <set>

#include "fswatch/diagnostics.h"
#include "fswatch/fsio/guarded_io.h"
#include "fswatch/watch_policy.h"
#include "path_names.h"

namespace corvd::fswatch {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Changes come in bursts; the file is written once a burst is over.
constexpr auto kSaveDelay = 2s;
// More files gone since the last run than this is taken as a forged record.
constexpr std::size_t kMostGoneSinceLastRun = 1000;

using common::parentOf;
using fsio::existsOn;

}  // namespace

void WatchPolicy::foundAtStart(const std::string& path, const fsio::EntryStat& now, bool isDirectory) {
    inventory_.record(path, now.state);
    if (catchUp_) {
        // Against the last run's record: the change time moves with every change and no
        // program can set it back.
        const auto before = catchUp_->find(path);
        const EventMask types =
            before == catchUp_->end() ? bitOf(EventType::Create) : changeTypes(before->second, now.state);
        if (types != 0) {
            note(path, types, isDirectory);
            return;
        }
    }
    // Changed after the run started but before this folder was watched: no event of its
    // own will come.
    if (now.changed >= runStart_) {
        note(path, bitOf(now.born && *now.born >= runStart_ ? EventType::Create : EventType::Edit),
             isDirectory);
    } else if (unchanged_) {
        unchanged_(path);
    }
}

void WatchPolicy::loadState(const std::string& root) {
    catchUp_.reset();
    if (stateDirectory_.empty()) return;
    // Stamped by this run once watched, changed or not.
    recordsDue_.insert(root);
    const std::string file = stateFileFor(stateDirectory_, root);
    LoadedInventory loaded = loadInventory(file, root);
    // Written by a corvd that Corvane did not start, or whose run ended while it could not
    // object (stopped, killed): it may have been made to match what was planted meanwhile.
    // It is still compared with, since a crashed run's record tells the truth and a forged
    // one can only hide what it was made for; the user is told that it may.
    if (loaded.entries && trustedRuns_ && !trustedRuns_->contains(loaded.runToken)) {
        const std::string aside = setAside(file, ".untrusted");
        logDiagnostic(LogLevel::Alert,
                      "The record of " + quote(root) +
                          " was not written by a corvd that Corvane started and that ended well" +
                          (aside.empty() ? "" : " (set aside as " + quote(aside) + ")") +
                          "; a file planted there while none watched may go unreported");
    }
    if (!loaded.problem.empty()) {
        const std::string aside = setAside(file);
        logDiagnostic(LogLevel::Warning, "State file " + quote(file) + " cannot be used (" + loaded.problem +
                                             (aside.empty() ? ")" : "), set aside as " + quote(aside)) +
                                             "; " + quote(root) + " is watched as if for the first time");
    }
    catchUp_ = std::move(loaded.entries);
}

void WatchPolicy::reportGoneSinceLastRun(const std::string& root) {
    if (!catchUp_) return;
    std::vector<std::pair<std::string, bool>> gone;
    for (const auto& [path, state] : *catchUp_) {
        if (inventory_.find(path)) continue;
        // There, but in a folder that could not be listed; or on a file system that does not
        // answer, which says nothing of it.
        if (existsOn(fsCalls_, path).value_or(true)) continue;
        gone.emplace_back(path, state.isDirectory());
    }
    // A record that lists thousands of files no longer there was more likely written to
    // bury a finding under a flood than left by a real run.
    if (gone.size() > kMostGoneSinceLastRun) {
        const std::string file = stateFileFor(stateDirectory_, root);
        const std::string aside = setAside(file);
        logDiagnostic(LogLevel::Warning, "State file " + quote(file) + " lists " +
                                             std::to_string(gone.size()) +
                                             " files that are gone; taken as damaged" +
                                             (aside.empty() ? "" : ", set aside as " + quote(aside)) +
                                             ", and their removal is not reported one by one");
        catchUp_.reset();
        return;
    }
    noteGone(root, gone);
    catchUp_.reset();
}

void WatchPolicy::noteGone(const std::string& root, const std::vector<std::pair<std::string, bool>>& gone) {
    // A folder removed as a whole is told as itself, with its files, in one batch: the
    // files are then let go as part of it.
    std::set<std::string> goneFolders;
    for (const auto& [path, isDirectory] : gone) {
        note(path, bitOf(EventType::Delete), isDirectory);
        std::string top;
        for (std::string dir = parentOf(path);
             dir.size() > root.size() && !existsOn(fsCalls_, dir).value_or(true);
             dir = parentOf(dir))
            top = dir;
        if (!top.empty()) goneFolders.insert(top);
    }
    for (const std::string& dir : goneFolders) note(dir, bitOf(EventType::Delete), true);
}

void WatchPolicy::markRootsOf(const std::string& path, const std::set<std::string, std::less<>>& roots) {
    // Its own folder and those above it, and the roots below it (a folder above a root
    // went or moved as a whole).
    for (std::size_t end = path.size(); end != std::string::npos && end > 0; end = path.rfind('/', end - 1)) {
        if (const auto it = roots.find(std::string_view(path).substr(0, end)); it != roots.end())
            recordsDue_.insert(*it);
    }
    for (auto it = roots.lower_bound(path + '/'), last = roots.lower_bound(path + '0'); it != last; ++it)
        recordsDue_.insert(*it);
}

void WatchPolicy::saveStates() {
    stateDue_.reset();
    savedVersion_ = inventory_.version();
    if (stateDirectory_.empty()) return;
    // By name, once: with thousands of folders each is looked up, not searched for.
    std::set<std::string, std::less<>> roots;
    for (std::string& root : trees_.rootNames()) roots.insert(std::move(root));
    for (const std::string& path : inventory_.takeChanged()) markRootsOf(path, roots);
    if (!stateWriter_) stateWriter_.emplace();
    for (const std::string& path : std::exchange(recordsDue_, {})) {
        const auto root = roots.find(path);
        // Not watched now: its last record stands, unless the sweeps list it for want of
        // watches, which keeps what they found current.
        if (root == roots.end() || (!trees_.watching(path) && !unwatched_.contains(path))) continue;
        // A copy of its own entries: the writer works while the inventory moves on.
        const auto& entries = inventory_.entries();
        InventoryEntries own(entries.lower_bound(path + '/'), entries.lower_bound(path + '0'));
        stateWriter_->post(stateFileFor(stateDirectory_, path), path, std::move(own), runToken_);
    }
}

void WatchPolicy::saveStatesIfDue(SteadyTime now) {
    if (stateDirectory_.empty() || (inventory_.version() == savedVersion_ && recordsDue_.empty())) return;
    if (!stateDue_) stateDue_ = now + kSaveDelay;
    if (now >= *stateDue_) saveStates();
}

}  // namespace corvd::fswatch
