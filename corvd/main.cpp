// corvd: reads directory-list blocks on stdin, watches them, and prints one JSON finding
// line per suspicious change on stdout. Diagnostics go to stderr.

#include <unistd.h>

#include "protocol/control_loop.h"
#include "protocol/run_trust.h"

int main() {
    corvd::takeRunTrust();
    static const char kBanner[] = "Starting corvd...\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kBanner, sizeof kBanner - 1);
    const corvd::RuleTable rules = corvd::buildRules();
    corvd::LineReader reader(STDIN_FILENO);
    corvd::Run(reader, rules);
    // Runs still watching end with the process, not by an orderly stop.
    ::_exit(0);
}
