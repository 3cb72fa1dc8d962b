#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "fswatch/watcher.h"

namespace corvtest {

/// A seen change event with its type names.
struct SeenEvent {
    std::string path;
    std::vector<std::string> types;
    bool trailing = false;  ///< a second look once the path's write was over
};

/// Runs a real watcher over some directories on its own thread and collects its events
/// on another, so tests can wait for events until a deadline instead of sleeping.
class WatchHarness {
  public:
    /// Starts watching `dirs` and waits until the initial crawl is done. `configure` may
    /// change the rest of the watcher's configuration (queue sizes, relevant paths).
    explicit WatchHarness(std::vector<std::string> dirs,
                          std::chrono::milliseconds cooldown = std::chrono::milliseconds(0),
                          const std::function<void(corvd::fswatch::Config&)>& configure = {});
    ~WatchHarness();

    /// Waits until an event for `path` was collected; returns it, or nullptr at the deadline.
    std::unique_ptr<SeenEvent> waitFor(const std::string& path,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

    /// Waits until `done` holds for the collected events, or the deadline.
    bool waitUntil(const std::function<bool(const std::vector<SeenEvent>&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

    /// Writes the marker file `path` and waits for its event: every event caused before
    /// the marker has been collected by then. Returns false if the marker never arrived.
    bool settle(const std::string& markerPath);

    /// A copy of everything collected so far.
    std::vector<SeenEvent> events() const;

    /// Whether an event for `path` was collected.
    bool saw(const std::string& path) const;

    /// Holds the consumer back (events pile up in the watcher's queue) until `resume`.
    void pause();
    void resume();

    /// Stops the watcher; returns once its queue is closed.
    void stop();

    corvd::fswatch::Watcher& watcher() { return *watcher_; }

    /// Applied to every harness's configuration before its own `configure`, while set: for a
    /// table of tests that runs each one against every backend.
    static std::function<void(corvd::fswatch::Config&)>& defaults();

  private:
    void consume(std::stop_token stop);

    std::unique_ptr<corvd::fswatch::Watcher> watcher_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeenEvent> events_;
    std::unordered_set<std::string> seenPaths_;  // for waits that must keep up with bursts
    bool live_ = false;
    bool paused_ = false;
    bool closed_ = false;
    std::jthread watching_;
    std::jthread consuming_;
};

}  // namespace corvtest
