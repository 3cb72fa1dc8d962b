#include "rules/provenance.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "fswatch/path_validation.h"
#include "git_probe.h"
#include "program_path.h"
#include "rules/bounded_check.h"
#include "rules/reader_crash.h"
#include "unique_fd.h"

namespace corvd {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr auto kHelperTimeLimit = 5s;
// For the package managers' traces; a walk of every process of the user takes well under it.
constexpr auto kEvidenceTimeLimit = std::chrono::milliseconds(5s);
// How far from now (either side) a package manager's own files may have been written.
constexpr auto kRecent = 30s;

// Owns a directory stream (and the descriptor it was opened on).
struct DirectoryStream {
    explicit DirectoryStream(int fd) : stream(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (stream == nullptr && fd >= 0) ::close(fd);
    }
    ~DirectoryStream() {
        if (stream != nullptr) ::closedir(stream);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* stream;
};

std::string_view lastElement(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view withoutLastElement(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string folderOf(std::string_view absolute) {
    const std::string_view folder = withoutLastElement(absolute);
    return folder.empty() ? "/" : std::string(folder);
}

// What a tool leaves behind when it has just run: a regular, non-empty file written
// within the window. An empty file, a link or a folder is anybody's.
bool isFreshRecord(const struct stat& st, Clock::time_point now) {
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    const auto modified = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    const auto difference = modified > now ? modified - now : now - modified;
    return difference <= kRecent;
}

// --- Install state beside the lockfile

constexpr std::array<std::string_view, 5> kInstallState = {
    "node_modules/.package-lock.json",  // npm
    "node_modules/.yarn-integrity",     // yarn classic
    ".yarn/install-state.gz",           // yarn berry
    "node_modules/.modules.yaml",       // pnpm
    "node_modules/.pnpm/lock.yaml",     // pnpm
};

// Whether `relative` below the folder `base` is a fresh record, reached through real
// folders only: a linked node_modules could lend another project's install.
bool freshBelow(int base, std::string_view relative, Clock::time_point now) {
    common::UniqueFd folder(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    while (folder.get() >= 0) {
        const std::size_t slash = relative.find('/');
        if (slash == std::string_view::npos) {
            struct stat st {};
            const std::string name(relative);
            return ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   isFreshRecord(st, now);
        }
        const std::string name(relative.substr(0, slash));
        common::UniqueFd inner(
            ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        folder = std::move(inner);
        relative.remove_prefix(slash + 1);
    }
    return false;
}

bool installStateIsFresh(const std::string& folder, Clock::time_point now) {
    const common::UniqueFd base(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.get() < 0) return false;
    return std::any_of(kInstallState.begin(), kInstallState.end(),
                       [&](std::string_view relative) { return freshBelow(base.get(), relative, now); });
}

// --- Package managers' logs

// Whether `text` starts with `shape`, where '#' stands for any digit; returns the rest.
bool takeShape(std::string_view& text, std::string_view shape) {
    if (text.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == '#' ? !digit : text[i] != shape[i]) return false;
    }
    text.remove_prefix(shape.size());
    return true;
}

// npm names its logs after the run's start, new Date().toISOString() with ":" and "."
// made "_": 2026-12-15T17_48_10_123Z-debug-0.log; the counter after "debug" came with
// npm 8.2 and grows when one run writes several files.
bool isNpmLogName(std::string_view name) {
    if (!takeShape(name, "####-##-##T##_##_##_###Z-debug")) return false;
    if (name == ".log") return true;
    if (!takeShape(name, "-#")) return false;
    while (takeShape(name, "#")) {
    }
    return name == ".log";
}

// yarn, pnpm and bun document no log folder of their own, so no naming to hold their
// logs to: a plain visible name ending in ".log" is as much as can be asked.
bool isPlainLogName(std::string_view name) {
    if (name.size() <= 4 || !name.ends_with(".log") ||
        !std::isalnum(static_cast<unsigned char>(name.front())))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

struct LogFolder {
    std::string path;
    bool (*shaped)(std::string_view name);
};

// The newest-named entry of the log shape decides. The folder must be a real one of this
// user's (a link could point anywhere, /proc included, where everything is always new).
bool newestLogIsFresh(const LogFolder& logs, Clock::time_point now) {
    const int fd = ::open(logs.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat folder {};
    if (::fstat(fd, &folder) != 0 || folder.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    const DirectoryStream stream(fd);
    if (stream.stream == nullptr) return false;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream.stream)) {
        if (logs.shaped(entry->d_name)) names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());  // byte order
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        struct stat st {};
        // Gone since it was listed (npm prunes old logs): the next one decides.
        if (::fstatat(::dirfd(stream.stream), it->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        return isFreshRecord(st, now);
    }
    return false;
}

// "~/x" as npm reads it; relative paths depend on where npm ran, so they say nothing.
std::string absoluteConfigPath(std::string_view value, const std::string& home) {
    if (value.starts_with("~/") && !home.empty()) return home + std::string(value.substr(1));
    return value.starts_with("/") ? std::string(value) : std::string();
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The top-level `cache` of ~/.npmrc (an ini file: the last one wins; keys under a
// [section] belong to that section).
std::string npmrcCache(const std::string& home) {
    const common::UniqueFd file(::open((home + "/.npmrc").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::string text(64 << 10, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t n = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    text.resize(filled);
    std::string cache;
    bool inSection = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = trimmed(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            inSection = true;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (inSection || equals == std::string_view::npos || trimmed(line.substr(0, equals)) != "cache")
            continue;
        std::string_view value = trimmed(line.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        cache = absoluteConfigPath(value, home);
    }
    return cache;
}

// npm's cache folder as npm would find it: the environment, then ~/.npmrc.
std::string configuredNpmCache(const std::string& home) {
    for (const char* name : {"npm_config_cache", "NPM_CONFIG_CACHE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return absoluteConfigPath(value, home);
    }
    return home.empty() ? std::string() : npmrcCache(home);
}

std::vector<LogFolder> logFolders() {
    const char* homeVariable = std::getenv("HOME");
    const std::string home = homeVariable != nullptr ? homeVariable : "";
    std::vector<LogFolder> folders;
    const std::string cache = configuredNpmCache(home);
    if (!cache.empty()) folders.push_back({cache + "/_logs", isNpmLogName});
    if (home.empty()) return folders;
    // The default as well: a cache set for one shell leaves the others logging there.
    if (cache != home + "/.npm") folders.push_back({home + "/.npm/_logs", isNpmLogName});
    for (const char* logs : {"/.yarn/logs", "/.local/share/pnpm/logs", "/.bun/logs"})
        folders.push_back({home + logs, isPlainLogName});
    return folders;
}

// --- Processes

bool isToolScript(std::string_view script) {
    std::string_view stem = lastElement(script);
    bool hadExtension = false;
    for (std::string_view extension : {".js", ".cjs", ".mjs"}) {
        if (stem.size() > extension.size() && stem.ends_with(extension)) {
            stem.remove_suffix(extension.size());
            hadExtension = true;
            break;
        }
    }
    if (isKnownPackageManager(stem) || stem == "npm-cli" || stem == "npx-cli") return true;
    // Yarn berry runs from the project's own copy: .yarn/releases/yarn-4.1.0.cjs.
    if (hadExtension && stem.size() > 5 && stem.starts_with("yarn-") &&
        std::isdigit(static_cast<unsigned char>(stem[5])))
        return true;
    const std::string_view folder = withoutLastElement(script);
    const std::string_view kind = lastElement(folder);
    return (kind == "bin" || kind == "dist") &&
           isKnownPackageManager(lastElement(withoutLastElement(folder)));
}

}  // namespace

bool gitHasModified(const std::string& dir, const std::string& filename) {
    return lockfileGitEvidence(dir, filename, {}).manifestModified;
}

LockfileGitEvidence lockfileGitEvidence(const std::string& dir, const std::string& manifest,
                                        const std::string& lockfile) {
    // Found once: the helper ships beside corvd and is never looked up through PATH.
    static const std::string probe = common::besideThisProgram(common::kGitProbeName);
    const std::string absolute = fswatch::absolutePath(dir);
    LockfileGitEvidence evidence;
    if (probe.empty() || absolute.empty()) return evidence;
    std::vector<std::string> names = {manifest};
    if (!lockfile.empty()) names.push_back(lockfile);
    // One run answers both; a missing, failing or slow helper is no evidence.
    const auto answers = common::probeFileStatuses(probe, absolute, names, kHelperTimeLimit);
    if (answers.readerCrashed) noteGitReaderCrash(absolute);
    evidence.manifestModified = answers.statuses[0] == common::ManifestStatus::modified;
    evidence.lockfileCommitted =
        answers.statuses.size() > 1 && answers.statuses[1] == common::ManifestStatus::unchanged;
    return evidence;
}

bool isKnownPackageManager(std::string_view name) {
    static constexpr std::array<std::string_view, 9> kNames = {"npm",  "npx", "yarn", "yarnpkg", "pnpm",
                                                               "pnpx", "bun", "bunx", "corepack"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool isPackageManagerProcess(const ProcessImage& process) {
    const std::string_view program = lastElement(process.executable);
    if (isKnownPackageManager(program)) return true;
    if (program != "node" && program != "nodejs") return false;
    if (process.arguments.empty()) return false;
    const std::string_view title = process.arguments[0];
    if (isKnownPackageManager(title.substr(0, title.find(' ')))) return true;
    return process.arguments.size() > 1 && isToolScript(process.arguments[1]);
}

namespace {

bool installEvidence(const std::string& absolute) {
    const auto now = Clock::now();
    if (installStateIsFresh(folderOf(absolute), now)) return true;
    const auto folders = logFolders();
    if (std::any_of(folders.begin(), folders.end(),
                    [&](const LogFolder& logs) { return newestLogIsFresh(logs, now); }))
        return true;
    // Last: this walks every process of the user.
    return heldOpenBy(absolute, isPackageManagerProcess);
}

}  // namespace

bool isLegitimatePackageManagerInstall(const std::string& lockfilePath) {
    const std::string absolute = fswatch::absolutePath(lockfilePath);
    if (absolute.empty()) return false;
    // The lockfile's tree or the home folder may lie on a file system that never answers
    // (a hung FUSE or NFS mount): a check cut short is no evidence.
    return runBounded([absolute] { return installEvidence(absolute); }, kEvidenceTimeLimit).value_or(false);
}

}  // namespace corvd
