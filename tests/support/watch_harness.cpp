/*
 * Drives a watcher from two threads: one runs its watch loop, the other takes events off its queue
 * and appends them to a list guarded by mutex_. Waiting methods sleep on changed_ and recheck
 * their condition when the consumer records something. The constructor returns only after the
 * watcher reports being live, and shutdown stops the watcher first, since the closing of its queue
 * is what ends the consumer.
 */
#include "watch_harness.h"

#include <stdexcept>
#include <variant>

#include "temp_dir.h"

namespace corvtest {

using namespace corvd::fswatch;

WatchHarness::WatchHarness(std::vector<std::string> dirs, std::chrono::milliseconds cooldown,
                           const std::function<void(corvd::fswatch::Config&)>& configure) {
    Config config;
    for (auto& dir : dirs) config.paths.push_back({std::move(dir), 0});
    config.cooldown = cooldown;
    config.onLive = [this] {
        std::lock_guard lock(mutex_);
        live_ = true;
        changed_.notify_all();
    };
    // Both hooks see the config with onLive already set; one that replaces onLive leaves live_
    // false, and the wait below throws after 60 seconds.
    if (defaults()) defaults()(config);
    if (configure) configure(config);
    auto created = Watcher::create(std::move(config));
    if (auto* error = std::get_if<std::string>(&created)) throw std::runtime_error(*error);
    watcher_ = std::move(std::get<std::unique_ptr<Watcher>>(created));
    watching_ = std::jthread([this](std::stop_token stop) { watcher_->watch(stop); });
    consuming_ = std::jthread([this](std::stop_token stop) { consume(stop); });
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [this] { return live_; })) {
        throw std::runtime_error("watcher did not become live");
    }
}

std::function<void(corvd::fswatch::Config&)>& WatchHarness::defaults() {
    static std::function<void(corvd::fswatch::Config&)> set;
    return set;
}

WatchHarness::~WatchHarness() {
    // A paused consumer would never get to see the closed queue, and stop() would block joining
    // it.
    resume();
    stop();
}

void WatchHarness::stop() {
    watching_.request_stop();
    if (watching_.joinable()) watching_.join();
    if (consuming_.joinable()) consuming_.join();
}

void WatchHarness::consume(std::stop_token) {
    // Runs until the watcher closes its queue.
    for (;;) {
        {
            // The gate is checked before taking an event, so a consumer already waiting in next()
            // can still record one event after pause().
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !paused_; });
        }
        ChangeEvent event;
        if (watcher_->events().next(std::stop_token{}, event) != EventQueue::Wait::Event) break;
        SeenEvent seen{event.path, {}, event.trailing};
        for (auto code : event.types) seen.types.emplace_back(eventTypeName(code));
        std::lock_guard lock(mutex_);
        seenPaths_.insert(seen.path);
        events_.push_back(std::move(seen));
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

// `done` runs with mutex_ held, so it must not call events() or saw(), which lock it again.
bool WatchHarness::waitUntil(const std::function<bool(const std::vector<SeenEvent>&)>& done,
                             std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

std::unique_ptr<SeenEvent> WatchHarness::waitFor(const std::string& path, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return seenPaths_.contains(path); })) return nullptr;
    for (const auto& e : events_) {
        if (e.path == path) return std::make_unique<SeenEvent>(e);
    }
    return nullptr;
}

// The marker path must be new for each call, because waitFor is also satisfied by an event
// collected earlier.
bool WatchHarness::settle(const std::string& markerPath) {
    writeFile(markerPath, "marker\n");
    return waitFor(markerPath) != nullptr;
}

std::vector<SeenEvent> WatchHarness::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool WatchHarness::saw(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return seenPaths_.contains(path);
}

void WatchHarness::pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void WatchHarness::resume() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    changed_.notify_all();
}

}  // namespace corvtest
