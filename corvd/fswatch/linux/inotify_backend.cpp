// The loop: wake-ups, reading inotify, batching and handing batches to the delivery.

#include "fswatch/linux/inotify_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fswatch/diagnostics.h"
#include "fswatch/linux/entry_stat.h"

namespace corvd::fswatch::linux_inotify {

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

// Watch runs open one directory per level of a deep tree; lift the soft limit to the hard one.
void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

timespec toTimespec(std::chrono::nanoseconds d) {
    d = std::max(d, std::chrono::nanoseconds(0));
    return timespec{static_cast<time_t>(d.count() / 1'000'000'000),
                    static_cast<long>(d.count() % 1'000'000'000)};
}

}  // namespace

std::unique_ptr<Backend> makeBackend(std::vector<std::string> roots, const Config& config) {
    return std::make_unique<InotifyBackend>(std::move(roots), config);
}

}  // namespace corvd::fswatch::linux_inotify

namespace corvd::fswatch {
std::unique_ptr<Backend> makeBackend(std::vector<std::string> roots, const Config& config) {
    return linux_inotify::makeBackend(std::move(roots), config);
}
}  // namespace corvd::fswatch

namespace corvd::fswatch::linux_inotify {

InotifyBackend::InotifyBackend(std::vector<std::string> roots, const Config& config)
    : rootPaths_(std::move(roots)),
      latency_(config.latency),
      onLive_(config.onLive),
      relevant_(config.relevant),
      unchanged_(config.unchanged),
      runStart_(config.started),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      sweepInterval_(config.sweepInterval),
      sweepShare_(config.sweepShare),
      wholeSweepInterval_(config.sweepInterval),
      first_(config.sweptFirst),
      looksBelow_(config.looksBelow),
      stateDirectory_(config.stateDirectory),
      runToken_(config.runToken),
      trustedRuns_(config.trustedRuns),
      fsCalls_([this](const std::string&, std::chrono::system_clock::time_point since) {
          // What was skipped meanwhile is looked at anew, as after lost events.
          rescans_.request(since, SteadyClock::now());
      }) {}

void InotifyBackend::setRoots(std::vector<std::string> roots, std::chrono::system_clock::time_point started) {
    {
        std::lock_guard lock(rootsUpdateMutex_);
        rootsUpdate_.emplace(std::move(roots), started);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void InotifyBackend::run(std::stop_token stop, Delivery& delivery) {
    delivery_ = &delivery;
    // What the consumer is told of is what a rescan compares with.
    if (relevant_) {
        delivery.setOnQueued([this](const std::string& path) { refresh(path); });
        delivery.setStillAFile([this](const std::string& path) { return standsAsFile(path); });
    }
    raiseOpenFileLimit();
    inotify_ = common::UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.valid()) {
        std::string reason = std::strerror(errno);
        if (errno == EMFILE) reason += " (raise fs.inotify.max_user_instances)";
        for (const std::string& root : rootPaths_) {
            logDiagnostic(LogLevel::Error,
                          "Failed to start watching initial path " + quote(root) + ": " + reason);
        }
    }
    std::stop_callback onStop(stop, [this] {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
    });

    lastDrained_ = std::chrono::system_clock::now();
    if (!stateDirectory_.empty()) inventory_.trackChanges();
    if (inotify_.valid()) {
        for (const std::string& path : rootPaths_) startRoot(tree_.addRoot(path));
    }
    reportUnwatchedCount();
    saveStates();
    nextSweep_ = SteadyClock::now() + sweepInterval_;
    if (onLive_) onLive_();

    while (!stop.stop_requested()) {
        const auto now = SteadyClock::now();
        const auto wait = timeUntilDue(now);
        const timespec timeout = toTimespec(wait);
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
        const int ready =
            ppoll(fds, inotify_.valid() ? 2 : 1, wait.count() < 0 ? nullptr : &timeout, nullptr);
        if (stop.stop_requested()) break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(wake_.get(), &count, sizeof count);
            applyRoots();
        }
        bool drainedAll = true;
        if (ready > 0 && (fds[1].revents & POLLIN)) drainedAll = drain();
        if (drainedAll && !moves_.empty()) resolveMoves(false);
        fsCalls_.check();
        const auto after = SteadyClock::now();
        if (rescans_.pending() && after >= rescans_.due()) rescan();
        if (sweepInterval_.count() > 0 && after >= nextSweep_) sweep();
        flushIfDue(after);
        deliverTrailing();
        saveStatesIfDue(SteadyClock::now());
    }
    finishStates();
    // Closing the descriptor releases every watch at once; nothing is delivered after this.
    inotify_.reset();
    wake_.reset();
}

std::chrono::nanoseconds InotifyBackend::timeUntilDue(SteadyTime now) const {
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
    if (const auto due = moves_.nextDue()) consider(*due);
    if (rescans_.pending()) consider(rescans_.due());
    if (sweepInterval_.count() > 0) consider(nextSweep_);
    if (stateDue_) consider(*stateDue_);
    if (fsCalls_.probing()) consider(now + 1s);
    if (const auto due = delivery_->nextDue()) consider(now + (*due - std::chrono::system_clock::now()));
    return wait;
}

InotifyBackend::SteadyTime InotifyBackend::heldUntil() const {
    if (batch_.holdsRemovals())
        return std::min(lastRemoval_ + kRemovalGrace, batchStarted_ + kRemovalHoldLimit);
    if (batch_.awaitsFirstWrite()) return batchStarted_ + kFirstWriteGrace;
    return batchStarted_;
}

void InotifyBackend::note(const std::string& path, EventMask types, bool isDirectory, bool replacing) {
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

void InotifyBackend::deliverTrailing() {
    const auto now = std::chrono::system_clock::now();
    const auto due = delivery_->nextDue();
    if (!due || *due > now) return;
    if (delivery_->deliverDue(now) > 0) {
        requestRescan("event queue full, events were set aside; rescanning watched directories", now - 1s);
    }
}

void InotifyBackend::flushIfDue(SteadyTime now) {
    if (batch_.empty()) return;
    const auto windowEnd = lastFlush_ + latency_;
    if (now < windowEnd) return;
    // A batch that began after a quiet period goes out at once (no defer), unless a new file
    // is waiting for its first write or a removal for its folder's; one that began inside
    // the window waits for its end.
    if (batchStarted_ >= windowEnd && now < heldUntil()) return;
    lastFlush_ = now;
    const auto wallStart = std::min(batchStartedWall_, batchSince_);
    batchSince_ = std::chrono::system_clock::time_point::max();
    if (delivery_->deliver(batch_.take(), std::chrono::system_clock::now()) > 0) {
        // Events the consumer could not take are found again by a rescan once it has room.
        requestRescan("event queue full, events were set aside; rescanning watched directories", wallStart);
    }
}

bool InotifyBackend::drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    // Bounded so that a flood cannot keep batches from going out.
    for (int round = 0; round < 64; ++round) {
        const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) lastDrained_ = std::chrono::system_clock::now();
            return true;
        }
        for (const InotifyRecord& record : decodeInotifyBuffer(buffer, static_cast<std::size_t>(n)))
            handle(record);
    }
    return false;
}

}  // namespace corvd::fswatch::linux_inotify
