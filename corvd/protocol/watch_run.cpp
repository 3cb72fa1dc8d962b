#include "protocol/watch_run.h"

#include <mutex>
#include <thread>
#include <variant>

#include "fswatch/watcher.h"
#include "protocol/finding_gate.h"
#include "rules/evaluation_pool.h"

namespace corvd {

using namespace fswatch;

namespace {

// Two: one check stuck on a hostile file (up to the git helper's 5 s) leaves another free,
// and at most two helpers run at once.
constexpr std::size_t kSlowCheckWorkers = 2;

}  // namespace

std::string watchingMessage(const std::vector<std::string>& dirs) {
    std::string message = "corvd: watching [";
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (i > 0) message += ' ';
        message += dirs[i];
    }
    return message + "]";
}

namespace {

std::vector<WatchPath> watchPaths(const std::vector<std::string>& dirs) {
    std::vector<WatchPath> paths;
    for (const std::string& dir : dirs) paths.push_back({dir, 0});
    return paths;
}

// Takes change events until the watcher closes its queue and writes the findings.
void report(std::stop_token stop, Watcher& watcher, std::chrono::milliseconds cooldown,
            const RuleTable& rules) {
    // A path's last outcome is kept for a few cooldowns: its trailing event comes one
    // cooldown after its last delivery at the latest.
    FindingGate gate(cooldown * 5);
    std::mutex output;  // the gate and stdout, shared by this loop and the workers
    const auto emit = [&](const ChangeEvent& e, const std::optional<finding>& found) {
        std::lock_guard lock(output);
        if (gate.admit(e.path, e.trailing, found, std::chrono::steady_clock::now())) {
            writeOutputLine(encodeFindingLine(*found));
        }
    };
    const auto judge = [&rules](const ChangeEvent& e) {
        std::vector<std::string> names;
        names.reserve(e.types.size());
        for (std::uint32_t code : e.types) names.push_back(typeName(code));
        return evaluate(rules, e.path, names);
    };
    // Rules that decide by the path are judged here at once; those that read the file or
    // ask git go to the workers, so a slow file delays only its own finding.
    EvaluationPool slowChecks(kSlowCheckWorkers, judge, emit);
    ChangeEvent event;
    while (watcher.events().next(stop, event) == EventQueue::Wait::Event) {
        if (mayWait(rules, event.path)) {
            slowChecks.submit(std::move(event));
        } else {
            emit(event, judge(event));
        }
    }
}

}  // namespace

std::variant<std::unique_ptr<WatchRun>, std::string> WatchRun::start(const std::vector<std::string>& dirs,
                                                                     const RuleTable& rules) {
    Config config;
    config.paths = watchPaths(dirs);
    config.cooldown = std::chrono::milliseconds(200);
    config.relevant = [&rules](std::string_view path) { return concerns(rules, path); };
    const auto cooldown = config.cooldown;
    auto created = Watcher::create(std::move(config));
    if (auto* error = std::get_if<std::string>(&created)) return std::move(*error);
    std::shared_ptr<Watcher> watcher = std::move(std::get<std::unique_ptr<Watcher>>(created));
    std::unique_ptr<WatchRun> run(new WatchRun(watcher));
    // Detached: a stopped run may still report what it has queued while the next one starts.
    std::thread([watcher, stop = run->stop_.get_token(), cooldown, &rules] {
        std::thread watching([&watcher, stop] { watcher->watch(stop); });
        report(stop, *watcher, cooldown, rules);
        watching.join();
    }).detach();
    return run;
}

std::optional<std::string> WatchRun::update(const std::vector<std::string>& dirs) {
    return watcher_->update(watchPaths(dirs));
}

WatchRun::~WatchRun() {
    stop_.request_stop();
}

}  // namespace corvd
