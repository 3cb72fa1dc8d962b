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
#include "fswatch/fsio/entry_stat.h"

namespace corvd::fswatch::linux_inotify {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Watch runs open one directory per level of a deep tree; lift the soft limit to the hard one.
void raiseOpenFileLimit() {
    // If either call fails, the run goes on with the limit it has.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// 1'500'000'000 ns become 1 s and 500'000'000 ns. ppoll refuses negative times, so they become
// zero here; run passes no timeout at all for an endless wait.
timespec toTimespec(std::chrono::nanoseconds d) {
    d = std::max(d, std::chrono::nanoseconds(0));
    return timespec{static_cast<time_t>(d.count() / 1'000'000'000),
                    static_cast<long>(d.count() % 1'000'000'000)};
}

}  // namespace

}  // namespace corvd::fswatch::linux_inotify

namespace corvd::fswatch {
std::unique_ptr<Backend> makeEventBackend(std::vector<std::string> roots, const Config& config) {
    return std::make_unique<linux_inotify::InotifyBackend>(std::move(roots), config);
}
}  // namespace corvd::fswatch

namespace corvd::fswatch::linux_inotify {

// The wake-up descriptor is made here, inotify's only in run. fs_ is taken from policy_, so
// policy_ must stay declared before it in the class.
InotifyBackend::InotifyBackend(std::vector<std::string> roots, const Config& config)
    : rootPaths_(std::move(roots)),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      policy_(config, *this),
      fs_(policy_.fs()) {}

void InotifyBackend::setRoots(std::vector<std::string> roots, std::chrono::system_clock::time_point started) {
    {
        std::lock_guard lock(rootsUpdateMutex_);
        // Stored before the wake-up, so that the woken loop finds it. A list not yet taken is
        // replaced by the newer one.
        rootsUpdate_.emplace(std::move(roots), started);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void InotifyBackend::run(std::stop_token stop, Delivery& delivery) {
    policy_.start(delivery);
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
    // The loop may be asleep in ppoll with no timeout; without this write a stop request would not
    // wake it.
    std::stop_callback onStop(stop, [this] {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
    });

    lastDrained_ = std::chrono::system_clock::now();
    if (inotify_.valid()) {
        for (const std::string& path : rootPaths_) startRoot(tree_.addRoot(path));
    }
    policy_.started();

    while (!stop.stop_requested()) {
        const auto now = SteadyClock::now();
        auto wait = policy_.timeUntilDue(now);
        if (const auto due = moves_.nextDue()) {
            // Held at zero or more, because a negative wait means that nothing is due. With the
            // policy due in 200 ms and a move in 50 ms, the loop waits 50 ms.
            const auto d = std::max(std::chrono::nanoseconds(0), *due - now);
            if (wait.count() < 0 || d < wait) wait = d;
        }
        // Every root polled: this thread sleeps until it is given one.
        if (tree_.roots().empty() && moves_.empty() && policy_.idle()) wait = std::chrono::nanoseconds(-1);
        const timespec timeout = toTimespec(wait);
        // Without inotify only the first entry is polled; the second keeps its zero revents, so
        // drain is not called.
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
        const int ready =
            ppoll(fds, inotify_.valid() ? 2 : 1, wait.count() < 0 ? nullptr : &timeout, nullptr);
        if (stop.stop_requested()) break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            // The read sets the counter back to zero; otherwise every later ppoll would return at
            // once.
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(wake_.get(), &count, sizeof count);
            applyRoots();
        }
        bool drainedAll = true;
        if (ready > 0 && (fds[1].revents & POLLIN)) drainedAll = drain();
        // While records are still unread, the other half of a move may be among them, so moves are
        // resolved only after a full drain.
        if (drainedAll && !moves_.empty()) resolveMoves(false);
        policy_.tick();
    }
    policy_.finish();
    // Closing the descriptor releases every watch at once; nothing is delivered after this.
    inotify_.reset();
    wake_.reset();
}

// Returns false when all 64 rounds are used up, at most 4 MiB of records; the rest waits for the
// next turn of the loop, after the policy's tick.
bool InotifyBackend::drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    // Bounded so that a flood cannot keep batches from going out.
    for (int round = 0; round < 64; ++round) {
        const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Only EAGAIN shows that the queue was empty, so no other error moves this time
            // forward.
            if (errno == EAGAIN) lastDrained_ = std::chrono::system_clock::now();
            return true;
        }
        // Records are handled before the next read overwrites the buffer.
        for (const InotifyRecord& record : decodeInotifyBuffer(buffer, static_cast<std::size_t>(n)))
            handle(record);
    }
    return false;
}

}  // namespace corvd::fswatch::linux_inotify
