// The loop's periodic work, batching with its holds, and what the consumer was told.

#include "fswatch/watch_policy.h"

#include <algorithm>

#include "fswatch/diagnostics.h"
#include "fswatch/fsio/guarded_io.h"

namespace corvd::fswatch {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A file that was just created is nearly always written at once; holding the first batch
// this long lets "Create" and its first "Edit" travel as one event.
constexpr auto kFirstWriteGrace = 1ms;
// `rm -r` removes a folder right after its files, and its parents after it: a batch with
// removals waits this long past the last one, and no longer than the limit in all.
constexpr auto kRemovalGrace = 20ms;
constexpr auto kRemovalHoldLimit = 250ms;

constexpr const char* kQueueFull = "event queue full, events were set aside; rescanning watched directories";

}  // namespace

WatchPolicy::WatchPolicy(const Config& config, WatchedTrees& trees)
    : trees_(trees),
      latency_(config.latency),
      onLive_(config.onLive),
      relevant_(config.relevant),
      unchanged_(config.unchanged),
      first_(config.sweptFirst),
      looksBelow_(config.looksBelow),
      runStart_(config.started),
      sweepInterval_(config.sweepInterval),
      sweepShare_(config.sweepShare),
      wholeSweepInterval_(config.sweepInterval),
      stateDirectory_(config.stateDirectory),
      runToken_(config.runToken),
      trustedRuns_(config.trustedRuns),
      fsCalls_([this](const std::string&, WallTime since) {
          // What was skipped meanwhile is looked at anew, as after lost events.
          rescans_.request(since, SteadyClock::now());
      }) {}

void WatchPolicy::start(Delivery& delivery) {
    delivery_ = &delivery;
    // What the consumer is told of is what a rescan compares with.
    if (relevant_) {
        delivery.setOnQueued([this](const std::string& path) { refresh(path); });
        delivery.setStillAFile([this](const std::string& path) { return standsAsFile(path); });
    }
    if (!stateDirectory_.empty()) inventory_.trackChanges();
}

void WatchPolicy::started() {
    reportUnwatchedCount();
    saveStates();
    nextSweep_ = SteadyClock::now() + sweepInterval_;
    if (onLive_) onLive_();
}

void WatchPolicy::tick() {
    fsCalls_.check();
    const auto now = SteadyClock::now();
    if (rescans_.pending() && now >= rescans_.due()) rescan();
    if (sweepInterval_.count() > 0 && now >= nextSweep_) sweep();
    flushIfDue(now);
    deliverTrailing();
    saveStatesIfDue(SteadyClock::now());
}

void WatchPolicy::finish() {
    saveStates();
    if (stateWriter_ && !stateWriter_->flush(StateWriter::kLongestFinalWait))
        logDiagnostic(LogLevel::Warning,
                      "The state of the watched folders could not all be kept: writing it "
                      "does not end; the next run may report changes again");
}

bool WatchPolicy::idle() const {
    return batch_.empty() && !rescans_.pending() && !stateDue_ && !fsCalls_.probing() &&
           !delivery_->nextDue();
}

std::chrono::nanoseconds WatchPolicy::timeUntilDue(SteadyTime now) const {
    std::chrono::nanoseconds wait(-1);  // none: wait for input or the stop
    const auto consider = [&](SteadyTime due) {
        const auto d = std::max(std::chrono::nanoseconds(0), due - now);
        if (wait.count() < 0 || d < wait) wait = d;
    };
    if (!batch_.empty()) {
        const auto windowEnd = lastFlush_ + latency_;
        if (now < windowEnd) {
            consider(windowEnd);
        } else {
            consider(batchStarted_ >= windowEnd ? std::max(now, heldUntil()) : now);
        }
    }
    if (rescans_.pending()) consider(rescans_.due());
    if (sweepInterval_.count() > 0) consider(nextSweep_);
    if (stateDue_) consider(*stateDue_);
    if (fsCalls_.probing()) consider(now + 1s);
    if (const auto due = delivery_->nextDue()) consider(now + (*due - std::chrono::system_clock::now()));
    return wait;
}

WatchPolicy::SteadyTime WatchPolicy::heldUntil() const {
    if (batch_.holdsRemovals())
        return std::min(lastRemoval_ + kRemovalGrace, batchStarted_ + kRemovalHoldLimit);
    if (batch_.awaitsFirstWrite()) return batchStarted_ + kFirstWriteGrace;
    return batchStarted_;
}

void WatchPolicy::note(const std::string& path, EventMask types, bool isDirectory, bool replacing) {
    if (types == 0) return;
    if (batch_.empty()) {
        batchStarted_ = SteadyClock::now();
        batchStartedWall_ = std::chrono::system_clock::now();
    }
    batch_.add(path, types, isDirectory, replacing);
    if (rescanning_) batchSince_ = std::min(batchSince_, rescanSince_);
    if ((types & bitOf(EventType::Delete)) || (isDirectory && (types & bitOf(EventType::Rename))))
        lastRemoval_ = SteadyClock::now();
}

void WatchPolicy::departed() {
    batch_.departed();
    lastRemoval_ = SteadyClock::now();
}

void WatchPolicy::writeClosed(const std::string& path) {
    // A close after its changes went out is no change of its own: it must not open a
    // batching window that would hold back the next file's first event.
    if (batch_.holds(path)) {
        batch_.closed(path);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    if (delivery_->writeClosed(path, now) > 0) requestRescan(kQueueFull, now - 1s);
}

void WatchPolicy::deliverTrailing() {
    const auto now = std::chrono::system_clock::now();
    const auto due = delivery_->nextDue();
    if (!due || *due > now) return;
    if (delivery_->deliverDue(now) > 0) requestRescan(kQueueFull, now - 1s);
}

void WatchPolicy::flushIfDue(SteadyTime now) {
    if (batch_.empty()) return;
    const auto windowEnd = lastFlush_ + latency_;
    if (now < windowEnd) return;
    // A batch that began after a quiet period goes out at once (no defer), unless a new file
    // is waiting for its first write or a removal for its folder's; one that began inside
    // the window waits for its end.
    if (batchStarted_ >= windowEnd && now < heldUntil()) return;
    lastFlush_ = now;
    const auto wallStart = std::min(batchStartedWall_, batchSince_);
    batchSince_ = WallTime::max();
    // Events the consumer could not take are found again by a rescan once it has room.
    if (delivery_->deliver(batch_.take(), std::chrono::system_clock::now()) > 0)
        requestRescan(kQueueFull, wallStart);
}

void WatchPolicy::requestRescan(const std::string& why, WallTime since) {
    if (rescans_.request(since, SteadyClock::now())) logDiagnostic(LogLevel::Warning, why);
}

void WatchPolicy::rescan() {
    if (!delivery_->hasRoom()) {
        rescans_.defer(SteadyClock::now() + 50ms);  // let the consumer catch up first
        return;
    }
    rescanSince_ = rescans_.begin();
    rescanning_ = true;
    trees_.rescanRoots();
    rescanning_ = false;
    rescanSeen_.clear();
    rescanUnlisted_.clear();
    rescans_.end(SteadyClock::now());
}

void WatchPolicy::reportUnseen(const std::string& root) {
    // Rule-relevant files the consumer was told of and the rescan no longer found: gone
    // while events were lost. Their entries go once the deletion is delivered.
    const auto unlisted = [this](const std::string& path) {
        return std::any_of(rescanUnlisted_.begin(), rescanUnlisted_.end(), [&](const std::string& dir) {
            return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
        });
    };
    for (const std::string& path : inventory_.pathsBelow(root)) {
        if (!rescanSeen_.contains(path) && !unlisted(path)) note(path, bitOf(EventType::Delete), false);
    }
}

void WatchPolicy::refresh(const std::string& path) {
    const bool isRelevant = relevant(path);
    if (!isRelevant && !(looksBelow_ && looksBelow_(path))) return;
    const auto answered = fsio::statOn(fsCalls_, fsCalls_.at(path), AT_FDCWD, path, path);
    if (!answered) return;  // not answering: the record stands until it does
    const auto& now = *answered;
    // In place of a folder a rule looks into, only a link is kept: a real folder's
    // entries are kept on their own.
    if (now && (isRelevant || now->state.isLink())) {
        inventory_.record(path, now->state);
    } else {
        inventory_.forget(path);
    }
}

bool WatchPolicy::replacesKnownFile(const std::string& path) {
    const auto known = inventory_.find(path);
    if (!known || known->isDirectory()) return false;
    const auto answered = fsio::statOn(fsCalls_, fsCalls_.at(path), AT_FDCWD, path, path);
    if (!answered || !*answered || (*answered)->isDirectory) return false;
    const fsio::EntryStat& now = **answered;
    // The same file seen by the crawl just before its own event arrived is no replacement;
    // a removed file's inode number may be given to the next one, its birth time is not.
    if (now.state.device != known->device || now.state.inode != known->inode) return true;
    return now.born &&
           std::chrono::duration_cast<std::chrono::nanoseconds>(now.born->time_since_epoch()).count() >
               known->changedNs;
}

bool WatchPolicy::standsAsFile(const std::string& path) {
    const auto answered = fsio::statOn(fsCalls_, fsCalls_.at(path), AT_FDCWD, path, path);
    return answered && *answered && !(*answered)->isDirectory;
}

}  // namespace corvd::fswatch
