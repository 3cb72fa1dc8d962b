#include "watcher/watch_run.h"

#include <unistd.h>

#include <mutex>
#include <thread>
#include <variant>

#include "watcher/backend/watcher.h"
#include "watcher/evaluation_pool.h"
#include "watcher/finding_gate.h"

namespace corvd::watcher {

namespace {

// Two: one check stuck on a hostile file (up to the git helper's 5 s) leaves another free,
// and at most two helpers run at once.
constexpr std::size_t kSlowCheckWorkers = 2;

void writeError(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string watchingMessage(const std::vector<std::string>& dirs) {
    std::string message = "corvd: watching [";
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (i > 0) message += ' ';
        message += dirs[i];
    }
    return message + "]";
}

void watch(std::stop_token stop, const std::vector<std::string>& dirs, const RuleTable& rules) {
    Config config;
    for (const std::string& dir : dirs) config.paths.push_back({dir, 0});
    config.cooldown = std::chrono::milliseconds(200);
    const auto cooldown = config.cooldown;
    auto created = Watcher::create(std::move(config));
    if (auto* error = std::get_if<std::string>(&created)) {
        writeError("corvd: error creating watcher: " + *error + "\n");
        return;
    }
    Watcher& watcher = *std::get<std::unique_ptr<Watcher>>(created);
    std::thread watching([&watcher, stop] { watcher.watch(stop); });
    // Said at once, without waiting for the watches to be live.
    writeError(watchingMessage(dirs) + "\n");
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
    watching.join();
}

}  // namespace corvd::watcher
