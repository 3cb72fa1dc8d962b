// corvd_bench: what the daemon adds on top of the watcher.
//
//   evaluate   events per second through `evaluate` for paths that match no rule, for
//              package.json (a content filter that reads the file) and tasks.json (an
//              escalation that reads it)
//   lockfile   the cost of one lockfile event (the git helper once, the scan of open
//              files, log directories)
//   latency    write -> finding line through the real corvd, median and p99 over paced
//              writes of new hook files, next to corvwatch's write -> event line
//   lockburst  100 lockfile changes in a row with a hook written in the middle: every
//              lockfile and the hook reported
//   hostile    a 64 MB package.json of '"' characters touched 100 times, 250 ms apart, a
//              hook written after the 50th touch: the hook's delay from its write to its line
//
// Usage: corvd_bench [evaluate|lockfile|latency|lockburst|hostile]...  (all when none given)
// With CORVD_BEFORE=/path/to/an/older/corvd, latency and hostile also run that binary, side
// by side in the same run.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "rules/rule.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace corvd;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double eventsPerSecond(const RuleTable& table, const std::vector<std::string>& paths, int rounds) {
    const std::vector<std::string> types = {"Edit"};
    std::size_t found = 0;
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (const auto& path : paths) found += evaluate(table, path, types).has_value();
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    if (found == static_cast<std::size_t>(-1)) std::puts("");  // keep the loop from being dropped
    return static_cast<double>(paths.size()) * rounds / took.count();
}

void benchEvaluate() {
    const RuleTable table = buildRules();
    std::vector<std::string> misses;
    for (int i = 0; i < 1000; ++i)
        misses.push_back("/home/dev/src/project/src/module" + std::to_string(i % 37) + "/file" +
                         std::to_string(i) + ".cpp");
    corvtest::TempDir dir;
    fs::create_directories(dir / ".vscode");
    std::string manifest =
        "{\n  \"name\": \"app\",\n  \"scripts\": {\"build\": \"tsc\"},\n  \"dependencies\": {\n";
    for (int i = 0; i < 60; ++i) manifest += "    \"dep" + std::to_string(i) + "\": \"^1.0.0\",\n";
    manifest += "    \"last\": \"1.0.0\"\n  }\n}\n";
    corvtest::writeFile(dir / "package.json", manifest);
    corvtest::writeFile(dir / ".vscode/tasks.json",
                        R"({"version": "2.0.0", "tasks": [{"label": "build", "command": "make"}]})");
    std::printf("evaluate, no rule matches:         %12.0f events/s\n", eventsPerSecond(table, misses, 1000));
    std::printf("evaluate, package.json (filter):   %12.0f events/s (%zu-byte file)\n",
                eventsPerSecond(table, {dir / "package.json"}, 20000), manifest.size());
    std::printf("evaluate, tasks.json (escalation): %12.0f events/s\n",
                eventsPerSecond(table, {dir / ".vscode/tasks.json"}, 20000));
    // Near misses ask the disk whether a folder is a git directory.
    fs::create_directories(dir / "src/hooks");
    std::vector<std::string> nearMisses;
    for (int i = 0; i < 1000; ++i)
        nearMisses.push_back(i % 2 == 0 ? dir / ("src/hooks/use" + std::to_string(i) + ".ts")
                                        : dir / "src/config");
    std::printf("evaluate, near misses (hooks/, config): %7.0f events/s\n",
                eventsPerSecond(table, nearMisses, 100));
    // Files of a megabyte, read whole by the lenient JSON scan: no pattern to stop it early.
    std::string bigTasks = R"({"version": "2.0.0", /* many */ "tasks": [)";
    for (int i = 0; bigTasks.size() < (1u << 20); ++i)
        bigTasks +=
            R"({"label": "task)" + std::to_string(i) +
            R"(", "command": "make", "runOptions": {"runOn": "default"}, "presentation": {"reveal": "silent"}},)";
    bigTasks += "]}\n";
    corvtest::writeFile(dir / ".vscode/tasks.json", bigTasks);
    std::string bigManifest = R"({"name": "app", "scripts": {"build": "tsc"}, "dependencies": {)";
    for (int i = 0; bigManifest.size() < (1u << 20); ++i)
        bigManifest += "\"dep" + std::to_string(i) + "\": \"^1.0." + std::to_string(i) + "\",";
    bigManifest += "\"last\": \"1.0.0\"}}\n";
    corvtest::writeFile(dir / "package.json", bigManifest);
    std::printf("evaluate, 1 MB tasks.json:          %10.1f events/s\n",
                eventsPerSecond(table, {dir / ".vscode/tasks.json"}, 50));
    std::printf("evaluate, 1 MB package.json:        %10.1f events/s\n",
                eventsPerSecond(table, {dir / "package.json"}, 50));
}

int git(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/usr/bin/git", "-C", dir, "-c", "user.email=b@example.com", "-c", "user.name=b"});
    corvtest::ChildProcess child(args);
    return child.wait(30s);
}

void benchLockfile() {
    const RuleTable table = buildRules();
    corvtest::TempDir dir;
    const std::string repo = dir / "repo";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "."});
    corvtest::writeFile(repo + "/package.json", "{}\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "init"});
    corvtest::writeFile(repo + "/package-lock.json", R"({"lockfileVersion": 3, "packages": {}})");
    std::vector<double> ms;
    for (int i = 0; i < 100; ++i) {
        const auto start = Clock::now();
        evaluate(table, repo + "/package-lock.json", {"Edit"});
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("lockfile event (git repo, clean manifest): median %.1f ms, p99 %.1f ms\n",
                percentile(ms, 0.5), percentile(ms, 0.99));
}

// Starts `argv`, hands it `dir` and waits until a probe file shows up in its output.
bool waitLive(corvtest::ChildProcess& child, const std::string& dir) {
    for (int i = 0; i < 200; ++i) {
        corvtest::writeFile(dir + "/.envrc", std::to_string(i));
        if (child.waitStdoutContains(dir + "/.envrc", 100ms)) return true;
    }
    return false;
}

std::vector<double> pacedLatencies(corvtest::ChildProcess& child, const std::string& dir, int count,
                                   std::chrono::milliseconds pace) {
    fs::create_directories(dir + "/.git/hooks");
    std::this_thread::sleep_for(300ms);
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const std::string path = dir + "/.git/hooks/h" + std::to_string(i);
        const auto start = Clock::now();
        corvtest::writeFile(path, "#!/bin/sh\n");
        if (child.waitStdoutContains(path, 5s)) {
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::this_thread::sleep_for(pace);  // at least the 50 ms batching window: isolated changes
    }
    return ms;
}

void benchLatency(const std::string& corvd, const std::string& corvwatch, const char* label) {
    // 100 ms apart, and 50 ms apart: just past the batching window, where anything that
    // reopens the window shows.
    for (const auto pace : {100ms, 50ms}) {
        for (const bool daemon : {false, true}) {
            if (!daemon && corvwatch.empty()) continue;  // the watcher alone, when asked for
            corvtest::TempDir dir;
            const std::string root = dir.path().string();
            std::unique_ptr<corvtest::ChildProcess> child;
            if (daemon) {
                child = std::make_unique<corvtest::ChildProcess>(std::vector<std::string>{corvd});
                child->write(root + "\n\n");
            } else {
                child = std::make_unique<corvtest::ChildProcess>(std::vector<std::string>{corvwatch, root});
            }
            if (!waitLive(*child, root)) {
                std::puts("latency: the watcher never became live");
                return;
            }
            const auto ms = pacedLatencies(*child, root, 200, pace);
            std::printf("%-7s %3lld ms apart, write -> %-13s %3zu of 200 seen, median %.2f ms, p99 %.2f ms\n",
                        label, static_cast<long long>(pace.count()),
                        daemon ? "finding line:" : "event line:", ms.size(), percentile(ms, 0.5),
                        percentile(ms, 0.99));
        }
    }
}

void benchLockBurst(const std::string& corvd) {
    corvtest::TempDir dir;
    const std::string repo = dir / "repo";
    fs::create_directories(repo + "/.git");
    git(repo, {"init", "-q", "."});
    for (int i = 0; i < 100; ++i) fs::create_directories(repo + "/p" + std::to_string(i));
    fs::create_directories(repo + "/.git/hooks");
    corvtest::ChildProcess child({corvd});
    child.write(repo + "\n\n");
    if (!waitLive(child, repo)) return;
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) {
        corvtest::writeFile(repo + "/p" + std::to_string(i) + "/package-lock.json", "{}\n");
        if (i == 50) corvtest::writeFile(repo + "/.git/hooks/pre-commit", "#!/bin/sh\n");
    }
    const bool all = child.waitStdout(
        [](const std::string& out) {
            std::size_t n = 0;
            for (std::size_t at = out.find("package-lock.json"); at != std::string::npos;
                 at = out.find("package-lock.json", at + 1))
                ++n;
            return n >= 100 && out.find(".git/hooks/pre-commit") != std::string::npos;
        },
        120s);
    const std::chrono::duration<double> took = Clock::now() - start;
    const std::string out = child.stdoutText();
    std::size_t locks = 0;
    for (std::size_t at = out.find("package-lock.json"); at != std::string::npos;
         at = out.find("package-lock.json", at + 1))
        ++locks;
    std::printf("lockfile burst: %zu of 100 lockfiles reported, hook %s, all in %.2f s%s\n", locks,
                out.find(".git/hooks/pre-commit") != std::string::npos ? "reported" : "MISSED", took.count(),
                all ? "" : " (incomplete)");
    std::printf("lockfile burst: lost-event warnings on stderr: %s\n",
                child.stderrText().find("channel") != std::string::npos ? "yes" : "none");
}

void benchHostile(const std::string& corvd, const char* label) {
    corvtest::TempDir dir;
    const std::string root = dir.path().string();
    fs::create_directories(root + "/.git/hooks");
    const std::string padded = root + "/package.json";
    {
        std::string quotes(64u << 20, '"');
        corvtest::writeFile(padded, quotes);
    }
    corvtest::ChildProcess child({corvd});
    child.write(root + "\n\n");
    if (!waitLive(child, root)) {
        std::printf("%-7s hostile: corvd never became live\n", label);
        return;
    }
    const std::string hook = root + "/.git/hooks/pre-commit";
    // The touches go on beside the wait, so the delay is the hook's alone.
    std::atomic<int> touched{0};
    const auto start = Clock::now();
    std::thread toucher([&] {
        for (int i = 0; i < 100; ++i) {
            ::utimensat(AT_FDCWD, padded.c_str(), nullptr, 0);  // an event for the big file
            ++touched;
            // Past the 200 ms cooldown: every touch is judged on its own.
            std::this_thread::sleep_for(250ms);
        }
    });
    while (touched < 50) std::this_thread::sleep_for(1ms);
    const auto hookWritten = Clock::now();
    corvtest::writeFile(hook, "#!/bin/sh\n");
    const bool seen = child.waitStdoutContains(hook, 600s);
    const double delay = std::chrono::duration<double, std::milli>(Clock::now() - hookWritten).count();
    toucher.join();
    const double touches = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-7s hostile 64 MB package.json x100: hook %s after %.1f ms (run %.1f s)\n", label,
                seen ? "reported" : "MISSED", delay, touches);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> parts(argv + 1, argv + argc);
    const auto wanted = [&](const char* name) {
        return parts.empty() || std::find(parts.begin(), parts.end(), name) != parts.end();
    };
    if (wanted("evaluate")) benchEvaluate();
    if (wanted("lockfile")) benchLockfile();
    const char* before = std::getenv("CORVD_BEFORE");
    if (wanted("latency")) {
        if (before) benchLatency(before, {}, "before");
        benchLatency(CORVD_PATH, CORVWATCH_PATH, "now");
    }
    if (wanted("hostile")) {
        if (before) benchHostile(before, "before");
        benchHostile(CORVD_PATH, "now");
    }
    if (wanted("lockburst")) benchLockBurst(CORVD_PATH);
    return 0;
}
