#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "fswatch/config.h"
#include "fswatch/event_queue.h"

namespace corvd::fswatch {

class Backend;

/// Now, by the clock the kernel stamps file times with (never ahead of any later stamp).
std::chrono::system_clock::time_point coarseNow();

/// A recursive watcher over a set of directories with a per-path cooldown.
///
/// Create it with `create`, run `watch` on a thread of its own, and take change events
/// from `events()` on any other thread. When the stop token passed to `watch` is
/// requested, every watch is released and the queue is closed: nothing is delivered
/// afterwards.
class Watcher {
  public:
    /// Validates every path of `config` in order; the first invalid one fails creation
    /// with its error text and nothing is watched. Equal paths are watched once.
    static std::variant<std::unique_ptr<Watcher>, std::string> create(Config config);

    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    /// Watches until `stop` is requested, then closes the event queue. Call once.
    void watch(std::stop_token stop);

    /// Watches `paths` from now on (validated like `create`'s): the roots that stay keep
    /// their watches and only new roots are crawled. On an invalid path nothing changes and
    /// its error text is returned. Call from one thread at a time, while `watch` runs or before.
    std::optional<std::string> update(const std::vector<WatchPath>& paths);

    /// The queue of delivered change events.
    EventQueue& events() { return queue_; }

    /// The distinct absolute roots being watched.
    const std::vector<std::string>& roots() const { return roots_; }

  private:
    Watcher(Config config, std::vector<std::string> roots);

    Config config_;
    std::vector<std::string> roots_;
    EventQueue queue_;
    std::unique_ptr<Backend> backend_;
};

}  // namespace corvd::fswatch
