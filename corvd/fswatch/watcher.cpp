#include "fswatch/watcher.h"

#include <time.h>

#include <algorithm>

#include "fswatch/backend.h"
#include "fswatch/path_validation.h"

namespace corvd::fswatch {

std::chrono::system_clock::time_point coarseNow() {
    // File times are stamped from the kernel's coarse clock, which can lag the precise one
    // by more than a tick on an idle machine; comparing with the same clock loses nothing
    // written after this moment.
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0)
        return std::chrono::system_clock::now() - std::chrono::milliseconds(50);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

namespace {

// The distinct cleaned roots of `paths`, or the error text of the first invalid one.
std::variant<std::vector<std::string>, std::string> validRoots(const std::vector<WatchPath>& paths) {
    std::vector<std::string> roots;
    for (const WatchPath& watchPath : paths) {
        auto result = validateWatchPath(watchPath.path);
        if (auto* error = std::get_if<ValidationError>(&result)) return error->text;
        std::string& root = std::get<std::string>(result);
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
    }
    return roots;
}

}  // namespace

std::variant<std::unique_ptr<Watcher>, std::string> Watcher::create(Config config) {
    config.started = coarseNow();
    auto roots = validRoots(config.paths);
    if (auto* error = std::get_if<std::string>(&roots)) return std::move(*error);
    return std::unique_ptr<Watcher>(
        new Watcher(std::move(config), std::get<std::vector<std::string>>(std::move(roots))));
}

Watcher::Watcher(Config config, std::vector<std::string> roots)
    : config_(std::move(config)),
      roots_(std::move(roots)),
      queue_(config_.queueCapacity, config_.overflowCapacity),
      backend_(makeBackend(roots_, config_)) {}

Watcher::~Watcher() = default;

std::optional<std::string> Watcher::update(const std::vector<WatchPath>& paths) {
    const auto started = coarseNow();
    auto roots = validRoots(paths);
    if (auto* error = std::get_if<std::string>(&roots)) return std::move(*error);
    roots_ = std::get<std::vector<std::string>>(std::move(roots));
    backend_->setRoots(roots_, started);
    return std::nullopt;
}

void Watcher::watch(std::stop_token stop) {
    Delivery delivery(queue_, config_.cooldown);
    backend_->run(stop, delivery);
    delivery.close();
}

}  // namespace corvd::fswatch
