#include "protocol/watch_run.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "fswatch/diagnostics.h"
#include "fswatch/inventory_file.h"
#include "fswatch/path_validation.h"
#include "fswatch/watcher.h"
#include "protocol/finding_gate.h"
#include "protocol/git_links.h"
#include "protocol/run_trust.h"
#include "rules/evaluation_pool.h"
#include "rules/reader_crash.h"
#include "rules/relevance.h"

namespace corvd {

using namespace fswatch;

namespace {

// Files read for their content: two, so that one file slow to read leaves another free.
constexpr std::size_t kContentWorkers = 2;
// Context checks (the git helper, package managers' files, open files): two, so that one
// stuck on a hostile repository (up to the helper's 5 s) leaves another free, and at most
// two helpers run at once however many lockfiles an install writes.
constexpr std::size_t kContextWorkers = 2;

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

// The directories given, absolute and clean, or the error text of the first invalid one.
std::variant<std::vector<std::string>, std::string> validated(const std::vector<std::string>& dirs) {
    std::vector<std::string> roots;
    for (const std::string& dir : dirs) {
        auto result = validateWatchPath(dir);
        if (auto* error = std::get_if<ValidationError>(&result)) return std::move(error->text);
        roots.push_back(std::get<std::string>(std::move(result)));
    }
    return roots;
}

bool isDotGit(std::string_view path) {
    return baseName(path) == ".git";
}

}  // namespace

struct WatchRun::Linked {
    std::mutex mutex;
    std::vector<std::string> given;  // the directories as the block names them
    std::vector<std::string> roots;  // the same, absolute and clean
    GitLinks links;
    std::vector<std::string> watched;  // the linked git directories handed to the watcher
    std::weak_ptr<Watcher> watcher;

    std::vector<std::string> dropped;  // over the cap, as last said

    // Set once the watcher has ended and kept its state.
    std::condition_variable watchEnded;
    bool watchDone = false;

    // Hands the watcher the given directories and the linked ones they need now.
    std::optional<std::string> apply(bool force) {
        GitLinks::Chosen chosen = links.directories(roots);
        if (chosen.dropped != dropped) {
            dropped = std::move(chosen.dropped);
            if (!dropped.empty())
                logDiagnostic(LogLevel::Warning, std::to_string(dropped.size()) +
                                                     " linked git directories are not watched (at most " +
                                                     std::to_string(GitLinks::kMaxDirectories) +
                                                     "), the first " + quote(dropped.front()));
        }
        std::vector<std::string> wanted;
        for (const std::string& dir : chosen.watched) {
            // Gone since it was noted: not worth failing the whole set for.
            if (std::holds_alternative<std::string>(validateWatchPath(dir))) wanted.push_back(dir);
        }
        if (!force && wanted == watched) return std::nullopt;
        const std::shared_ptr<Watcher> w = watcher.lock();
        if (!w) return std::nullopt;
        std::vector<std::string> all = given;
        all.insert(all.end(), wanted.begin(), wanted.end());
        if (auto error = w->update(watchPaths(all))) return error;
        watched = std::move(wanted);
        return std::nullopt;
    }

    // A `.git` entry appeared, changed or went: its work tree may use another git directory.
    void noteDotGit(std::string_view path) {
        std::lock_guard lock(mutex);
        if (links.note(std::string(path))) apply(false);
    }

    // Something was removed or moved away; a folder's removal stands for the `.git` files in it.
    void noteGone(std::string_view path) {
        std::lock_guard lock(mutex);
        if (links.noteGone(std::string(path))) apply(false);
    }
};

namespace {

// Takes change events until the watcher closes its queue and writes the findings.
void report(std::stop_token stop, Watcher& watcher, std::chrono::milliseconds cooldown,
            const RuleTable& rules, WatchRun::Linked& linked) {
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
    const auto judge = [&rules, &output](const ChangeEvent& e) {
        std::vector<std::string> names;
        names.reserve(e.types.size());
        for (std::uint32_t code : e.types) names.push_back(typeName(code));
        auto found = evaluate(rules, e.path, names);
        if (found) found->Replaced = e.replaced;
        // A repository whose bytes broke the git reader is a finding of its own, beside the
        // change that led to reading it.
        if (auto repository = takeGitReaderCrash()) {
            std::lock_guard lock(output);
            writeOutputLine(encodeFindingLine(
                finding{std::move(*repository), names, std::string(kReaderCrashRule), severity::high}));
        }
        return found;
    };
    // Rules that decide by the path are judged here at once; those that read the file or
    // ask git go to the workers, so a slow file delays only its own finding. Content and
    // context checks have workers of their own: a burst of lockfiles whose git helper
    // hangs never queues an instruction file behind it. A path always goes to the same
    // pool (the rule that decides is chosen by the path), so its events keep their order.
    EvaluationPool contentChecks(kContentWorkers, judge, emit);
    EvaluationPool contextChecks(kContextWorkers, judge, emit);
    ChangeEvent event;
    while (watcher.events().next(stop, event) == EventQueue::Wait::Event) {
        if (isDotGit(event.path)) {
            linked.noteDotGit(event.path);
        } else if (std::ranges::any_of(event.types, [](std::uint32_t type) {
                       return type == static_cast<std::uint32_t>(EventType::Delete) ||
                              type == static_cast<std::uint32_t>(EventType::Rename);
                   })) {
            linked.noteGone(event.path);
        }
        if (!mayWait(rules, event.path)) {
            emit(event, judge(event));
        } else if (asksForContext(rules, event.path)) {
            contextChecks.submit(std::move(event));
        } else {
            contentChecks.submit(std::move(event));
        }
    }
}

}  // namespace

std::variant<std::unique_ptr<WatchRun>, std::string> WatchRun::start(const std::vector<std::string>& dirs,
                                                                     const RuleTable& rules) {
    auto roots = validated(dirs);
    if (auto* error = std::get_if<std::string>(&roots)) return std::move(*error);
    auto linked = std::make_shared<Linked>();
    linked->given = dirs;
    linked->roots = std::get<std::vector<std::string>>(std::move(roots));
    Config config;
    config.paths = watchPaths(dirs);
    config.cooldown = std::chrono::milliseconds(200);
    // `.git` entries too: a `.git` file leads to the git directory its work tree uses.
    config.relevant = [index = std::make_shared<RelevanceIndex>(rules, std::vector<std::string>{".git"})](
                          std::string_view path) { return index->concerns(path); };
    config.stateDirectory = fswatch::defaultStateDirectory();
    config.runToken = runTrust().token;
    config.trustedRuns = runTrust().trustedRuns;
    config.looksBelow = [&rules](std::string_view path) { return ruleBelow(rules, path) != nullptr; };
    config.sweptFirst = [&rules](std::string_view path) {
        return mattersMost(rules, path) || isDotGit(path);
    };
    config.unchanged = [&rules, linked](std::string_view path) {
        if (isDotGit(path)) {
            linked->noteDotGit(path);
        } else {
            observe(rules, path);
        }
    };
    const auto cooldown = config.cooldown;
    auto created = Watcher::create(std::move(config));
    if (auto* error = std::get_if<std::string>(&created)) return std::move(*error);
    std::shared_ptr<Watcher> watcher = std::move(std::get<std::unique_ptr<Watcher>>(created));
    linked->watcher = watcher;
    std::unique_ptr<WatchRun> run(new WatchRun(watcher, linked));
    // Detached: a stopped run may still report what it has queued while the next one starts.
    std::thread([watcher, linked, stop = run->stop_.get_token(), cooldown, &rules] {
        std::thread watching([&watcher, &linked, stop] {
            watcher->watch(stop);
            std::lock_guard lock(linked->mutex);
            linked->watchDone = true;
            linked->watchEnded.notify_all();
        });
        report(stop, *watcher, cooldown, rules, *linked);
        watching.join();
    }).detach();
    return run;
}

std::optional<std::string> WatchRun::update(const std::vector<std::string>& dirs) {
    auto roots = validated(dirs);
    if (auto* error = std::get_if<std::string>(&roots)) return std::move(*error);
    std::lock_guard lock(linked_->mutex);
    std::vector<std::string> given = std::exchange(linked_->given, dirs);
    std::vector<std::string> before =
        std::exchange(linked_->roots, std::get<std::vector<std::string>>(std::move(roots)));
    if (auto error = linked_->apply(true)) {
        linked_->given = std::move(given);
        linked_->roots = std::move(before);
        return error;
    }
    return std::nullopt;
}

bool WatchRun::finish(std::chrono::milliseconds limit) {
    stop_.request_stop();
    std::unique_lock lock(linked_->mutex);
    return linked_->watchEnded.wait_for(lock, limit, [this] { return linked_->watchDone; });
}

WatchRun::~WatchRun() {
    stop_.request_stop();
}

}  // namespace corvd
