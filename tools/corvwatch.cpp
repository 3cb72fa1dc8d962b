// corvwatch DIR... — watches DIRs recursively with corvd's watcher and prints each change
// event on stdout as "<types>\t<path>", types joined by commas. Writes "corvwatch: live"
// to stderr once the initial crawl is done. Ends at end of standard input.
//
// Options: --cooldown MS (default 200), --latency MS (default 50), --sweep MS (how often
// the inventory is checked and unwatched directories listed; default 5000), --sweep-share F
// (the share of a core the sweeps may take before they space out; default 0.001, 0: never
// space out), --state DIR
// (keep each root's inventory in DIR between runs and report what changed meanwhile, as
// corvd does in ~/.local/state/corvane), --rules (look at the
// entries corvd's rules are about while crawling, as corvd does: its inventory and the
// changes made while the tree is crawled).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <variant>

#include "fswatch/watcher.h"
#include "rules/relevance.h"
#include "rules/rule.h"

using namespace corvd::fswatch;

int main(int argc, char** argv) {
    Config config;
    config.cooldown = std::chrono::milliseconds(200);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--cooldown" || arg == "--latency") && i + 1 < argc) {
            const std::chrono::milliseconds value(std::atoi(argv[++i]));
            (arg == "--cooldown" ? config.cooldown : config.latency) = value;
        } else if (arg == "--state" && i + 1 < argc) {
            config.stateDirectory = argv[++i];
        } else if (arg == "--sweep" && i + 1 < argc) {
            config.sweepInterval = std::chrono::milliseconds(std::atoi(argv[++i]));
        } else if (arg == "--sweep-share" && i + 1 < argc) {
            config.sweepShare = std::atof(argv[++i]);
        } else if (arg == "--rules") {
            static const corvd::RuleTable rules = corvd::buildRules();
            static const corvd::RelevanceIndex index(rules);
            config.relevant = [](std::string_view path) { return index.concerns(path); };
            config.looksBelow = [](std::string_view path) {
                return corvd::ruleBelow(rules, path) != nullptr;
            };
        } else {
            config.paths.push_back({arg, 0});
        }
    }
    config.onLive = [] { std::fputs("corvwatch: live\n", stderr); };
    auto created = Watcher::create(config);
    if (auto* error = std::get_if<std::string>(&created)) {
        std::fprintf(stderr, "corvwatch: %s\n", error->c_str());
        return 1;
    }
    auto& watcher = *std::get<std::unique_ptr<Watcher>>(created);

    std::jthread watching([&](std::stop_token stop) { watcher.watch(stop); });
    std::jthread input([&] {
        char buf[256];
        while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
        }
        watching.request_stop();
    });
    ChangeEvent event;
    while (watcher.events().next(std::stop_token{}, event) == EventQueue::Wait::Event) {
        std::string line;
        for (std::size_t i = 0; i < event.types.size(); ++i) {
            if (i > 0) line += ',';
            line += eventTypeName(event.types[i]);
        }
        line += '\t';
        line += event.path;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
