// corvd: reads directory-list blocks on stdin, watches them, and prints one JSON finding
// line per suspicious change on stdout. Diagnostics go to stderr.

#include <unistd.h>

#include "watcher/control_loop.h"

int main() {
    static const char kBanner[] = "Starting corvd...\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kBanner, sizeof kBanner - 1);
    const corvd::watcher::RuleTable rules = corvd::watcher::buildRules();
    corvd::watcher::LineReader reader(STDIN_FILENO);
    corvd::watcher::Run(reader, rules);
    // Runs still watching end with the process, not by an orderly stop.
    ::_exit(0);
}
