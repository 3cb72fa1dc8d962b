// Each root to the backend that can see its changes: the platform's events for local file
// systems, polling for network and user-space ones.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "fswatch/backend.h"
#include "fswatch/file_system_kind.h"
#include "fswatch/poll/polling_backend.h"

namespace corvd::fswatch {

namespace {

class SplitBackend final : public Backend {
  public:
    SplitBackend(std::vector<std::string> roots, Config config) : pollAll_(config.pollAll) {
        // Both halves report to the consumer, each from its own thread: it is told it is
        // live once both are, and learns of unchanged entries one at a time.
        if (config.onLive) {
            auto remaining = std::make_shared<std::atomic<int>>(2);
            config.onLive = [remaining, onLive = config.onLive] {
                if (--*remaining == 0) onLive();
            };
        }
        if (config.unchanged) {
            auto mutex = std::make_shared<std::mutex>();
            config.unchanged = [mutex, unchanged = config.unchanged](std::string_view path) {
                std::lock_guard lock(*mutex);
                unchanged(path);
            };
        }
        auto [events, polled] = split(std::move(roots));
        events_ = makeEventBackend(std::move(events), config);
        polling_ = std::make_unique<poll::PollingBackend>(std::move(polled), config);
    }

    void run(std::stop_token stop, Delivery& delivery) override {
        Delivery second = delivery.sibling();
        std::jthread polling([&] { polling_->run(stop, second); });
        events_->run(stop, delivery);
    }

    void setRoots(std::vector<std::string> roots, std::chrono::system_clock::time_point started) override {
        auto [events, polled] = split(std::move(roots));
        events_->setRoots(std::move(events), started);
        polling_->setRoots(std::move(polled), started);
    }

  private:
    // The roots for events and those to poll. A root's kind is asked once: a mount that
    // comes or goes under a watched path later does not move it.
    std::pair<std::vector<std::string>, std::vector<std::string>> split(std::vector<std::string> roots) {
        std::pair<std::vector<std::string>, std::vector<std::string>> parts;
        for (std::string& root : roots) {
            auto known = polled_.find(root);
            if (known == polled_.end())
                known = polled_.emplace(root, pollAll_ || networkFileSystemOf(root).has_value()).first;
            (known->second ? parts.second : parts.first).push_back(std::move(root));
        }
        return parts;
    }

    bool pollAll_;
    std::map<std::string, bool> polled_;
    std::unique_ptr<Backend> events_;
    std::unique_ptr<Backend> polling_;
};

}  // namespace

std::unique_ptr<Backend> makeBackend(std::vector<std::string> roots, const Config& config) {
    return std::make_unique<SplitBackend>(std::move(roots), config);
}

}  // namespace corvd::fswatch
