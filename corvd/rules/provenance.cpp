#include "rules/provenance.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "git_probe.h"
#include "program_path.h"
#include "fswatch/path_validation.h"
#include "rules/open_files.h"

namespace corvd {

namespace {

using namespace std::chrono_literals;

constexpr auto kHelperTimeLimit = 5s;
constexpr auto kLogWindow = 30s;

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
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        const auto difference = modified > now ? modified - now : now - modified;
        return difference <= kLogWindow;
    }
    return false;
}

}  // namespace

bool gitHasModified(const std::string& dir, const std::string& filename) {
    // Found once: the helper ships beside corvd and is never looked up through PATH.
    static const std::string probe = common::besideThisProgram(common::kGitProbeName);
    const std::string absolute = fswatch::absolutePath(dir);
    if (probe.empty() || absolute.empty()) return false;
    // A missing, failing or slow helper is no evidence, like a clean manifest.
    return common::probeManifestStatus(probe, absolute, filename, kHelperTimeLimit) ==
           common::ManifestStatus::modified;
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
    const std::string absolute = fswatch::absolutePath(lockfilePath);
    if (absolute.empty()) return false;
    const auto now = std::chrono::system_clock::now();
    if (heldOpenBy(absolute, isKnownPackageManager)) return true;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return false;
    const std::string base = home;
    for (const char* logs : {"/.npm/_logs", "/.yarn/logs", "/.local/share/pnpm/logs", "/.bun/logs"}) {
        if (newestEntryIsRecent(base + logs, now)) return true;
    }
    return false;
}

}  // namespace corvd
