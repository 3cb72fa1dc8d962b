#include "protocol/git_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fswatch/path_validation.h"
#include "rules/content.h"
#include "rules/git_rules.h"

namespace corvd {

namespace {

bool below(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.starts_with(dir) && (path[dir.size()] == '/' || dir == "/");
}

bool belowOrAt(const std::string& path, const std::string& dir) {
    return path == dir || below(path, dir);
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The first line of a small file, without its line end; empty when it is anything else.
std::string firstLine(const std::string& path) {
    std::string text;
    Content(path).scan([&](std::string_view piece, bool) {
        text.append(piece);
        return text.size() < 4096;
    });
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

std::string resolve(const std::string& base, const std::string& path) {
    return fswatch::cleanPath(path.starts_with('/') ? path : base + "/" + path);
}

bool ownGitDirectory(const std::string& dir) {
    struct stat st {};
    return dir != "/" && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           isGitDirectory(dir);
}

}  // namespace

std::vector<std::string> GitLinks::follow(const std::string& dotGit) {
    struct stat st {};
    if (::lstat(dotGit.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const std::string line = firstLine(dotGit);
    constexpr std::string_view kPrefix = "gitdir:";
    if (!line.starts_with(kPrefix)) return {};
    std::string named = line.substr(kPrefix.size());
    named.erase(0, named.find_first_not_of(" \t"));
    if (named.empty()) return {};
    const std::string gitDir = resolve(parentOf(dotGit), named);
    if (!ownGitDirectory(gitDir)) return {};
    std::vector<std::string> dirs = {gitDir};
    // A linked worktree keeps its hooks and main config in the common directory.
    if (const std::string common = firstLine(gitDir + "/commondir"); !common.empty()) {
        const std::string commonDir = resolve(gitDir, common);
        if (ownGitDirectory(commonDir)) dirs.push_back(commonDir);
    }
    return dirs;
}

bool GitLinks::noteGone(const std::string& path) {
    std::vector<std::string> affected;
    for (auto it = links_.lower_bound(path); it != links_.end() && it->first.starts_with(path); ++it) {
        if (belowOrAt(it->first, path)) affected.push_back(it->first);
    }
    bool changed = false;
    for (const std::string& dotGit : affected) changed = note(dotGit) || changed;
    return changed;
}

bool GitLinks::note(const std::string& dotGit) {
    std::vector<std::string> dirs = follow(dotGit);
    const auto it = links_.find(dotGit);
    if (dirs.empty()) {
        if (it == links_.end()) return false;
        links_.erase(it);
        return true;
    }
    if (it != links_.end() && it->second == dirs) return false;
    links_[dotGit] = std::move(dirs);
    return true;
}

std::vector<std::string> GitLinks::directories(const std::vector<std::string>& roots) const {
    const auto belowARoot = [&](const std::string& path) {
        return std::any_of(roots.begin(), roots.end(),
                           [&](const std::string& root) { return below(path, root); });
    };
    std::vector<std::string> wanted;
    for (const auto& [dotGit, dirs] : links_) {
        if (!belowARoot(dotGit)) continue;  // its work tree is no longer watched
        for (const std::string& dir : dirs) {
            const bool covered = std::any_of(roots.begin(), roots.end(),
                                             [&](const std::string& root) { return belowOrAt(dir, root); });
            // A git directory that holds a watched folder would widen the watch to all of it.
            const bool holdsRoot = std::any_of(roots.begin(), roots.end(),
                                               [&](const std::string& root) { return below(root, dir); });
            if (!covered && !holdsRoot) wanted.push_back(dir);
        }
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<std::string> kept;
    for (const std::string& dir : wanted) {
        // Sorted: a directory's ancestor comes before it.
        if (std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return below(dir, k); }))
            continue;
        if (kept.size() == kMaxDirectories) break;
        kept.push_back(dir);
    }
    return kept;
}

}  // namespace corvd
