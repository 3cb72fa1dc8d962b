/*
 * Runs git for a caller in two steps: a first run lists the filter drivers that are configured,
 * and a second run carries out the caller's command with those drivers overridden. Both runs share
 * the command prefix, the directory and the limits; only the environment grows in between. The
 * order matters, as the overrides travel in GIT_CONFIG_* variables and must be added after the
 * inherited GIT_* ones are dropped.
 */
#include "git_safety.h"

#include <algorithm>

namespace common {

// Each "-c" takes the element after it as its setting, so the pairs must stay adjacent. With
// literal pathspecs, a file named "*.txt" matches only itself.
std::vector<std::string> hardenedGitPrefix() {
    return {"--no-pager",
            "-c",
            "core.fsmonitor=false",
            "-c",
            "core.hooksPath=/dev/null",
            "-c",
            "safe.bareRepository=explicit",
            "--literal-pathspecs"};
}

std::vector<std::string> hardenedGitEnvironment() {
    // GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, GIT_CONFIG_PARAMETERS, GIT_EXTERNAL_DIFF and
    // the rest would point git elsewhere or add configuration.
    auto environment = currentEnvironment([](std::string_view name) { return name.starts_with("GIT_"); });
    // Appended after the inherited variables are gone, so no second value of the same name can
    // compete with these.
    for (const char* setting : {"GIT_OPTIONAL_LOCKS=0", "GIT_NO_LAZY_FETCH=1", "GIT_ALLOW_PROTOCOL=none",
                                "GIT_TERMINAL_PROMPT=0"}) {
        environment.emplace_back(setting);
    }
    return environment;
}

std::vector<std::pair<std::string, std::string>> blankedFilterDrivers(std::string_view listing) {
    // Entries are "key\nvalue\0"; the key is filter.<driver>.<setting>, and the driver's
    // name may itself hold dots.
    std::vector<std::string> drivers;
    while (!listing.empty()) {
        // The last entry may lack its closing NUL; it then runs to the end of the listing. The
        // second min keeps remove_prefix within the view in that case.
        const std::size_t end = std::min(listing.find('\0'), listing.size());
        const std::string_view entry = listing.substr(0, end);
        listing.remove_prefix(std::min(end + 1, listing.size()));
        const std::string_view key = entry.substr(0, entry.find('\n'));
        const std::size_t lastDot = key.rfind('.');
        // "filter." is 7 characters long, so the driver starts at index 7. In "filter.a.b.clean"
        // the last dot is at 10, which gives the 3 characters "a.b". In "filter.clean" it is at 6,
        // so there is no driver name and the entry is skipped.
        if (!key.starts_with("filter.") || lastDot == std::string_view::npos || lastDot <= 7) continue;
        std::string driver(key.substr(7, lastDot - 7));
        // A driver appears once per setting in the listing, but needs its overrides only once.
        if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end())
            drivers.push_back(std::move(driver));
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& driver : drivers) {
        for (const char* setting : {"clean", "smudge", "process"})
            entries.emplace_back("filter." + driver + "." + setting, "");
        // Git treats a required filter that does not run as an error, so blank commands alone
        // would make the command fail on files that use the driver.
        entries.emplace_back("filter." + driver + ".required", "false");
    }
    return entries;
}

void addConfigEntries(std::vector<std::string>& environment,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
    // The count must match the pairs, which are numbered from 0. Call this once per environment: a
    // second call would add another count and start again at 0.
    environment.push_back("GIT_CONFIG_COUNT=" + std::to_string(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        environment.push_back("GIT_CONFIG_KEY_" + std::to_string(i) + "=" + entries[i].first);
        environment.push_back("GIT_CONFIG_VALUE_" + std::to_string(i) + "=" + entries[i].second);
    }
}

std::optional<ProgramResult> runHardenedGit(const std::string& dir, const std::vector<std::string>& args,
                                            std::chrono::milliseconds timeLimit, std::size_t outputLimit,
                                            const std::string& git) {
    const auto run = [&](const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
        ProgramRun program;
        program.argv = {git};
        for (auto& a : hardenedGitPrefix()) program.argv.push_back(std::move(a));
        program.argv.insert(program.argv.end(), arguments.begin(), arguments.end());
        program.workingDirectory = dir;
        program.environment = environment;
        // The limit holds for each run by itself, so one call can take about twice as long.
        program.timeLimit = timeLimit;
        program.outputLimit = outputLimit;
        return runProgram(program);
    };
    std::vector<std::string> environment = hardenedGitEnvironment();
    // Filter drivers are named by the repository, so no fixed flag turns them off: list
    // them with the hardened git, then blank each one for the real run.
    const auto listing = run({"config", "-z", "--get-regexp", "^filter\\."}, environment);
    if (!listing) return std::nullopt;  // timed out or could not start
    // `git config` exits with 1 when no key matches, the ordinary case without filter drivers; the
    // environment then needs no additions.
    if (listing->exitStatus == 0) addConfigEntries(environment, blankedFilterDrivers(listing->output));
    return run(args, environment);
}

}  // namespace common
