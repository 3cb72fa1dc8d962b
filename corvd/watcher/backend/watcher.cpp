/*
 * Validates the configured paths into a list of distinct roots, then runs a backend over them on
 * the calling thread, with a delivery object in front of the queue that is closed once the backend
 * returns.
 */
#include "watcher/backend/watcher.h"

#include <algorithm>

#include "watcher/backend/backend.h"
#include "watcher/backend/path_validation.h"

namespace corvd::watcher {

std::variant<std::unique_ptr<Watcher>, std::string> Watcher::create(Config config) {
    std::vector<std::string> roots;
    for (const WatchPath& watchPath : config.paths) {
        auto result = validateWatchPath(watchPath.path);
        if (auto* error = std::get_if<ValidationError>(&result)) return error->text;
        std::string& root = std::get<std::string>(result);
        // Compared after validation, so two spellings that validate to one string give one root.
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
    }
    return std::unique_ptr<Watcher>(new Watcher(std::move(config), std::move(roots)));
}

// The queue reads its capacities from `config_` because the parameter is already moved from.
Watcher::Watcher(Config config, std::vector<std::string> roots)
    : config_(std::move(config)),
      roots_(std::move(roots)),
      queue_(config_.queueCapacity, config_.overflowCapacity) {}

Watcher::~Watcher() = default;

void Watcher::watch(std::stop_token stop) {
    Delivery delivery(queue_, config_.cooldown);
    makeBackend(roots_, config_)->run(stop, delivery);
    delivery.close();
}

}  // namespace corvd::watcher
