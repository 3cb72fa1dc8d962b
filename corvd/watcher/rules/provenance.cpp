/*
 * Gathers evidence that a lockfile change came from a package manager, and asks git whether a file
 * differs. The install check makes the path absolute, asks lsof which commands hold the file open,
 * and turns to the log folders under HOME when that gives no match. The lsof output is matched by
 * the same name test that is exported here. A helper that fails or runs out of time counts as no
 * evidence, so the answer is then false or rests on the next check.
 */
#include "watcher/rules/provenance.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "git_safety.h"
#include "subprocess.h"
#include "watcher/backend/path_validation.h"

namespace corvd::watcher {

namespace {

using namespace std::chrono_literals;

constexpr auto kHelperTimeLimit = 5s;
constexpr auto kLogWindow = 30s;

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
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
    // The highest name that can still be examined decides alone; lower names are tried only when
    // lstat fails, as for a log deleted since the listing.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        struct stat st {};
        if (::lstat((dir + "/" + *it).c_str(), &st) != 0) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // Taken in both directions, so a log stamped 10 s after `now` counts like one 10 s before
        // it; exactly 30 s still counts.
        const auto difference = modified > now ? modified - now : now - modified;
        return difference <= kLogWindow;
    }
    return false;
}

bool heldOpenByPackageManager(const std::string& path) {
    common::ProgramRun run;
    // "--" keeps a lockfile whose name begins with "-" from being read as options.
    run.argv = {"lsof", "-F", "pc", "--", path};
    run.environment = common::currentEnvironment();
    run.timeLimit = kHelperTimeLimit;
    const auto result = common::runProgram(run);
    if (!result || result->exitStatus != 0) return false;
    std::string_view output = result->output;
    while (!output.empty()) {
        const std::size_t end = std::min(output.find('\n'), output.size());
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(std::min(end + 1, output.size()));
        // With "-F pc" each line is one field led by its letter: "cyarn" names the command "yarn",
        // while a "p" line holds a process id.
        if (!line.empty() && line.front() == 'c' && isKnownPackageManager(line.substr(1))) return true;
    }
    return false;
}

}  // namespace

bool gitHasModified(const std::string& dir, const std::string& filename) {
    const auto status = common::runHardenedGit(
        dir, {"status", "--porcelain", "--ignore-submodules=all", "--", filename}, kHelperTimeLimit);
    if (!status || status->exitStatus != 0)
        return false;  // could not start, timed out or failed: no evidence
    return !trim(status->output).empty();
}

bool isKnownPackageManager(std::string_view name) {
    std::string lower;
    // The root locale keeps the folding independent of the user's language: under Turkish rules
    // "I" would not become "i".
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
    // Read before lsof runs, which can take seconds; a log written meanwhile is later than `now`
    // and still fits the window.
    const auto now = std::chrono::system_clock::now();
    if (heldOpenByPackageManager(absolute)) return true;
    const char* home = std::getenv("HOME");
    // With an empty HOME the folders below would be looked up from the file system's root.
    if (home == nullptr || *home == '\0') return false;
    const std::string base = home;
    for (const char* logs : {"/.npm/_logs", "/.yarn/logs", "/.local/share/pnpm/logs", "/.bun/logs"}) {
        if (newestEntryIsRecent(base + logs, now)) return true;
    }
    return false;
}

}  // namespace corvd::watcher
