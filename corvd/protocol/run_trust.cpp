#include "protocol/run_trust.h"

#include <sys/prctl.h>

#include <cstdlib>
#include <string_view>

namespace corvd {

namespace {

constexpr const char* kTokenVariable = "CORVANE_RUN_TOKEN";
constexpr const char* kTrustedVariable = "CORVANE_TRUSTED_RUNS";

RunTrust& stored() {
    static RunTrust trust;
    return trust;
}

std::set<std::string, std::less<>> splitTokens(std::string_view list) {
    std::set<std::string, std::less<>> tokens;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (const std::string_view token = list.substr(0, comma); !token.empty()) tokens.emplace(token);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return tokens;
}

}  // namespace

void takeRunTrust() {
    RunTrust& trust = stored();
    if (const char* token = std::getenv(kTokenVariable)) trust.token = token;
    if (const char* trusted = std::getenv(kTrustedVariable)) trust.trustedRuns = splitTokens(trusted);
    ::unsetenv(kTokenVariable);
    ::unsetenv(kTrustedVariable);
    // The variables stay readable in /proc/<pid>/environ for the process's life; not
    // dumpable, only root reads that (and no process of the user can attach to change it).
    if (!trust.token.empty() || trust.trustedRuns) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

const RunTrust& runTrust() {
    return stored();
}

}  // namespace corvd
