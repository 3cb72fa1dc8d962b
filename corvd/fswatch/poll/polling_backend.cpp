/*
 * Lists each root at start to fill the inventory silently, then lists it again whenever its time
 * comes and reports the differences through the policy. One loop in `run` does the listing and
 * sleeps until the nearest deadline, whether a root's or the policy's. A new set of roots reaches
 * that loop only through `update_`, the one field `mutex_` guards; `roots_` has no lock and
 * belongs to the loop. Each listing is timed, and its duration sets the wait before the next.
 */
#include "fswatch/poll/polling_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fswatch/diagnostics.h"
#include "fswatch/file_system_kind.h"

namespace corvd::fswatch::poll {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The share of the time a root's listing may take: a tree that takes 100 ms to list is
// looked at every 5 s, one that takes 3 s every two and a half minutes...
constexpr double kListingShare = 0.02;
// ... and none less often than this.
constexpr std::chrono::nanoseconds kLongestInterval = 10min;

// Rounds to the nearest second but never below 1: 1.6 s gives 2, and 200 ms gives 1 rather than
// "every 0 s".
long long seconds(std::chrono::nanoseconds d) {
    return std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(d + 500ms).count());
}

}  // namespace

namespace {

// A consumer that names no relevant entries has every entry compared: a listing sees
// nothing else.
Config comparingAll(Config config) {
    if (!config.relevant) config.relevant = [](std::string_view) { return true; };
    return config;
}

}  // namespace

PollingBackend::PollingBackend(std::vector<std::string> roots, const Config& config)
    : base_(std::max<std::chrono::nanoseconds>(config.pollInterval, 10ms)),
      policy_(comparingAll(config), *this) {
    for (std::string& path : roots) roots_.push_back(Root{std::move(path)});
}

std::vector<std::string> PollingBackend::rootNames() const {
    std::vector<std::string> names;
    names.reserve(roots_.size());
    for (const Root& root : roots_) names.push_back(root.path);
    return names;
}

// A root that is configured but was not found at its last look does not count as watched.
bool PollingBackend::watching(const std::string& path) const {
    return std::any_of(roots_.begin(), roots_.end(),
                       [&](const Root& root) { return root.path == path && root.present; });
}

void PollingBackend::setRoots(std::vector<std::string> roots, std::chrono::system_clock::time_point started) {
    {
        std::lock_guard lock(mutex_);
        // Replaces an update the loop has not yet taken, so of two quick calls only the later set
        // is applied.
        update_.emplace(std::move(roots), started);
    }
    wake_.notify_all();
}

void PollingBackend::run(std::stop_token stop, Delivery& delivery) {
    policy_.start(delivery);
    for (Root& root : roots_) startRoot(root);
    policy_.started();
    while (!stop.stop_requested()) {
        const auto now = SteadyClock::now();
        auto wait = policy_.timeUntilDue(now);
        for (const Root& root : roots_) {
            // An overdue root gives zero, not a negative wait, because below zero means "no
            // deadline" here.
            const auto d = std::max(std::chrono::nanoseconds(0), root.next - now);
            if (wait.count() < 0 || d < wait) wait = d;
        }
        // Most runs poll nothing: this thread then sleeps until it is given a root.
        if (roots_.empty() && policy_.idle()) wait = std::chrono::nanoseconds(-1);
        {
            std::unique_lock lock(mutex_);
            // Tested under the lock, so an update stored just before the wait begins is not slept
            // through.
            const auto updated = [this] { return update_.has_value(); };
            if (wait.count() < 0) {
                wake_.wait(lock, stop, updated);
            } else {
                wake_.wait_for(lock, stop, wait, updated);
            }
        }
        if (stop.stop_requested()) break;
        applyRoots();
        for (Root& root : roots_) {
            // The clock is read anew for each root, since looking at the one before may have taken
            // long.
            if (SteadyClock::now() >= root.next) look(root);
        }
        policy_.tick();
    }
    policy_.finish();
}

void PollingBackend::applyRoots() {
    std::vector<std::string> paths;
    {
        // Held only to take the update out; listing new roots under it would block `setRoots` for
        // as long as that takes.
        std::lock_guard lock(mutex_);
        if (!update_) return;
        paths = std::move(update_->first);
        policy_.restartClock(update_->second);
        update_.reset();
    }
    // Roots in both sets keep their entry, and with it their interval and next look, and are not
    // listed afresh.
    std::erase_if(roots_, [&](const Root& root) {
        if (std::find(paths.begin(), paths.end(), root.path) != paths.end()) return false;
        policy_.forgetRoot(root.path);
        return true;
    });
    for (std::string& path : paths) {
        // Also sees roots added earlier in this loop, so a path given twice is started once.
        if (std::any_of(roots_.begin(), roots_.end(), [&](const Root& root) { return root.path == path; }))
            continue;
        roots_.push_back(Root{std::move(path)});
        startRoot(roots_.back());
    }
}

void PollingBackend::startRoot(Root& root) {
    policy_.loadState(root.path);
    std::unordered_set<std::string> seen;
    int error = 0;
    const auto started = SteadyClock::now();
    policy_.listWhole(root.path, CrawlMode::Silent, seen, error);
    root.present = error == 0;
    // A timeout leaves the root not present but is not logged as a failure; later looks try it
    // again.
    if (error != 0 && error != ETIMEDOUT) {
        logDiagnostic(LogLevel::Error, "Failed to start watching initial path " + quote(root.path) + ": " +
                                           std::strerror(error));
    }
    policy_.reportGoneSinceLastRun(root.path);
    schedule(root, SteadyClock::now() - started);
}

// Errors other than a missing root change neither `present` nor the inventory's missing entries:
// the root is just scheduled again.
void PollingBackend::look(Root& root) {
    std::unordered_set<std::string> seen;
    int error = 0;
    const auto started = SteadyClock::now();
    const bool whole = policy_.listWhole(root.path, CrawlMode::ReportChanged, seen, error);
    if (error == ENOENT || error == ENOTDIR) {
        // Gone: told as the inotify backend tells of a root that went, with what it held.
        if (root.present) policy_.note(root.path, bitOf(EventType::Rename), true);
        root.present = false;
        policy_.reportMissing(root.path, {});
    } else if (error == 0) {
        if (!root.present) policy_.note(root.path, bitOf(EventType::Rename), true);
        root.present = true;
        // What was not listed is unknown, not gone.
        if (whole) policy_.reportMissing(root.path, seen);
    }
    schedule(root, SteadyClock::now() - started);
}

// Ignores `next`; each look then sets a new one, counted from its own end.
void PollingBackend::rescanRoots() {
    for (Root& root : roots_) look(root);
}

void PollingBackend::schedule(Root& root, std::chrono::nanoseconds took) {
    const auto wanted = std::chrono::duration_cast<std::chrono::nanoseconds>(took / kListingShare);
    // A 100 ms listing asks for 100 / 0.02 = 5000 ms, and from 12 s on the ten-minute cap holds.
    // The upper bound rises with `base_` because `clamp` needs its low bound no greater than its
    // high one.
    root.interval = std::clamp<std::chrono::nanoseconds>(wanted, base_, std::max(base_, kLongestInterval));
    root.next = SteadyClock::now() + root.interval;
    if (root.announced) return;
    root.announced = true;
    logDiagnostic(
        LogLevel::Warning,
        quote(root.path) +
            (networkFileSystemOf(root.path) ? " is on a network file system" : " is watched by polling") +
            ": corvd checks it every " + std::to_string(seconds(root.interval)) + " s");
}

}  // namespace corvd::fswatch::poll
