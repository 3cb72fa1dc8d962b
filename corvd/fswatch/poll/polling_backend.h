#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "fswatch/backend.h"
#include "fswatch/watch_policy.h"

namespace corvd::fswatch::poll {

/// Watching by looking: each root is listed at an interval and compared with the inventory,
/// for folders where no event tells of a change (a network or user-space file system,
/// changed from another machine or by its serving process). Only entries the consumer
/// finds relevant are compared; the interval grows with the time a listing takes, so that
/// a large tree costs its server a bounded share.
///
/// Runs on the thread that calls `run`, like every backend; `setRoots` from any thread.
class PollingBackend final : public Backend, private WatchedTrees {
  public:
    PollingBackend(std::vector<std::string> roots, const Config& config);
    void run(std::stop_token stop, Delivery& delivery) override;
    void setRoots(std::vector<std::string> roots, std::chrono::system_clock::time_point started) override;

  private:
    using SteadyTime = std::chrono::steady_clock::time_point;
    struct Root {
        std::string path;
        bool present = false;  // found at the last look
        std::chrono::nanoseconds interval{0};
        SteadyTime next{};
        bool announced = false;  // how often it is checked
    };

    std::vector<std::string> rootNames() const override;
    bool watching(const std::string& root) const override;
    void rescanRoots() override;
    bool watchAgain(const std::string&) override { return false; }

    void startRoot(Root& root);
    void look(Root& root);
    // The next interval of `root`, from how long its listing took.
    void schedule(Root& root, std::chrono::nanoseconds took);
    void applyRoots();

    std::vector<Root> roots_;
    std::chrono::nanoseconds base_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<std::pair<std::vector<std::string>, std::chrono::system_clock::time_point>> update_;
    WatchPolicy policy_;
};

}  // namespace corvd::fswatch::poll
