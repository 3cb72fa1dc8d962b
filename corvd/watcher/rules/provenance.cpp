#include "watcher/rules/provenance.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "util/subprocess.h"
#include "watcher/backend/path_validation.h"

namespace corvd::watcher {

namespace {

using namespace std::chrono_literals;

constexpr auto kHelperTimeLimit = 5s;
constexpr auto kLogWindow = 30s;

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<ProgramResult> runGit(const std::string& dir, std::vector<std::string> args,
                                    const std::vector<std::string>& environment) {
    ProgramRun run;
    run.argv = {"git"};
    for (auto& a : hardenedGitPrefix()) run.argv.push_back(std::move(a));
    for (auto& a : args) run.argv.push_back(std::move(a));
    run.workingDirectory = dir;
    run.environment = environment;
    run.timeLimit = kHelperTimeLimit;
    return runProgram(run);
}

// The newest-named entry of `dir`, judged by its modification time.
bool newestEntryIsRecent(const std::string& dir, std::chrono::system_clock::time_point now) {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return false;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());  // byte order
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        struct stat st {};
        if (::lstat((dir + "/" + *it).c_str(), &st) != 0) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        const auto difference = modified > now ? modified - now : now - modified;
        return difference <= kLogWindow;
    }
    return false;
}

bool heldOpenByPackageManager(const std::string& path) {
    ProgramRun run;
    // "--" keeps a lockfile whose name begins with "-" from being read as options.
    run.argv = {"lsof", "-F", "pc", "--", path};
    run.environment = currentEnvironment();
    run.timeLimit = kHelperTimeLimit;
    const auto result = runProgram(run);
    if (!result || result->exitStatus != 0) return false;
    std::string_view output = result->output;
    while (!output.empty()) {
        const std::size_t end = std::min(output.find('\n'), output.size());
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(std::min(end + 1, output.size()));
        if (!line.empty() && line.front() == 'c' && isKnownPackageManager(line.substr(1))) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> hardenedGitPrefix() {
    return {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c", "safe.bareRepository=explicit",
            "--literal-pathspecs"};
}

std::vector<std::string> hardenedGitEnvironment() {
    // GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, GIT_CONFIG_PARAMETERS, GIT_EXTERNAL_DIFF and
    // the rest would point git elsewhere or add configuration.
    auto environment = currentEnvironment([](std::string_view name) { return name.starts_with("GIT_"); });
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
        const std::size_t end = std::min(listing.find('\0'), listing.size());
        const std::string_view entry = listing.substr(0, end);
        listing.remove_prefix(std::min(end + 1, listing.size()));
        const std::string_view key = entry.substr(0, entry.find('\n'));
        const std::size_t lastDot = key.rfind('.');
        if (!key.starts_with("filter.") || lastDot == std::string_view::npos || lastDot <= 7) continue;
        std::string driver(key.substr(7, lastDot - 7));
        if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& driver : drivers) {
        for (const char* setting : {"clean", "smudge", "process"}) entries.emplace_back("filter." + driver + "." + setting, "");
        entries.emplace_back("filter." + driver + ".required", "false");
    }
    return entries;
}

void addConfigEntries(std::vector<std::string>& environment,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
    environment.push_back("GIT_CONFIG_COUNT=" + std::to_string(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        environment.push_back("GIT_CONFIG_KEY_" + std::to_string(i) + "=" + entries[i].first);
        environment.push_back("GIT_CONFIG_VALUE_" + std::to_string(i) + "=" + entries[i].second);
    }
}

bool gitHasModified(const std::string& dir, const std::string& filename) {
    std::vector<std::string> environment = hardenedGitEnvironment();
    // Filter drivers are named by the repository, so no fixed flag turns them off: list
    // them with the hardened git, then blank each one for the status run.
    const auto listing = runGit(dir, {"config", "-z", "--get-regexp", "^filter\\."}, environment);
    if (!listing) return false;  // timed out or could not start: no evidence
    if (listing->exitStatus == 0) addConfigEntries(environment, blankedFilterDrivers(listing->output));
    const auto status =
        runGit(dir, {"status", "--porcelain", "--ignore-submodules=all", "--", filename}, environment);
    if (!status || status->exitStatus != 0) return false;
    return !trim(status->output).empty();
}

bool isKnownPackageManager(std::string_view name) {
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    static constexpr std::array<std::string_view, 4> kNames = {"npm", "yarn", "pnpm", "bun"};
    return std::any_of(kNames.begin(), kNames.end(),
                       [&](std::string_view known) { return lower.find(known) != std::string::npos; });
}

bool isLegitimatePackageManagerInstall(const std::string& lockfilePath) {
    const std::string absolute = absolutePath(lockfilePath);
    if (absolute.empty()) return false;
    const auto now = std::chrono::system_clock::now();
    if (heldOpenByPackageManager(absolute)) return true;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return false;
    const std::string base = home;
    for (const char* logs : {"/.npm/_logs", "/.yarn/logs", "/.local/share/pnpm/logs", "/.bun/logs"}) {
        if (newestEntryIsRecent(base + logs, now)) return true;
    }
    return false;
}

}  // namespace corvd::watcher
