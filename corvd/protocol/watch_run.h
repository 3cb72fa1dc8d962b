#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "rules/rule.h"

namespace corvd {

namespace fswatch {
class Watcher;
}

/// The watch run of a control session: watches the directories of the last block
/// recursively (a 200 ms cooldown per path), with the git directories outside them that
/// work trees inside them use, evaluates every change against the rules and writes a
/// finding line per finding to standard output, on threads of its own.
class WatchRun {
  public:
    /// Starts watching `dirs`, or returns the error text of the first invalid path.
    static std::variant<std::unique_ptr<WatchRun>, std::string> start(const std::vector<std::string>& dirs,
                                                                      const RuleTable& rules);

    /// Watches `dirs` from now on: roots still listed keep their watches, only new roots
    /// are crawled. On an invalid path nothing changes and its error text is returned.
    std::optional<std::string> update(const std::vector<std::string>& dirs);

    /// Stops watching and waits, at most `limit`, until the watcher has ended and kept
    /// what the next run compares with; true when it has. For the end of input.
    bool finish(std::chrono::milliseconds limit);

    /// Stops watching without waiting: what is already queued may still be reported.
    ~WatchRun();
    WatchRun(const WatchRun&) = delete;
    WatchRun& operator=(const WatchRun&) = delete;

    /// What the run watches beside the given directories; shared with its threads.
    struct Linked;

  private:
    WatchRun(std::shared_ptr<fswatch::Watcher> watcher, std::shared_ptr<Linked> linked)
        : watcher_(std::move(watcher)), linked_(std::move(linked)) {}

    std::shared_ptr<fswatch::Watcher> watcher_;
    std::shared_ptr<Linked> linked_;
    std::stop_source stop_;
};

/// The "watching" message for `dirs`, without line feed: the paths as received, in order,
/// separated by blanks, in square brackets.
std::string watchingMessage(const std::vector<std::string>& dirs);

}  // namespace corvd
