#include "protocol/git_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "fswatch/path_validation.h"
#include "path_names.h"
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

using common::parentOf;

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

std::string realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// The value of `worktree` in the [core] section of a git config, as written; empty when it
// has none. Only the plain form git writes itself is read.
std::string coreWorktree(const std::string& config) {
    std::string text;
    Content(config).scan([&](std::string_view piece, bool) {
        text.append(piece);
        return text.size() < 65536;
    });
    bool inCore = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        line.erase(0, line.find_first_not_of(" \t"));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.starts_with('[')) {
            inCore = line == "[core]";
        } else if (inCore && line.starts_with("worktree")) {
            const std::size_t equals = line.find('=');
            if (equals == std::string::npos || line.find_first_not_of(" \t", 8) != equals) continue;
            std::string value = line.substr(equals + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return {};
}

// Whether the git directory names the `.git` file's work tree back.
bool namesItBack(const std::string& gitDir, const std::string& dotGit) {
    const std::string own = realPath(dotGit);
    if (own.empty()) return false;
    if (const std::string linked = firstLine(gitDir + "/gitdir"); !linked.empty())
        return realPath(resolve(gitDir, linked)) == own;
    const std::string worktree = coreWorktree(gitDir + "/config");
    return !worktree.empty() && realPath(resolve(gitDir, worktree)) == realPath(parentOf(dotGit));
}

bool ownGitDirectory(const std::string& dir) {
    struct stat st {};
    return dir != "/" && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           isGitDirectory(dir);
}

}  // namespace

GitLinks::Followed GitLinks::follow(const std::string& dotGit) {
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
    Followed followed{{gitDir}, namesItBack(gitDir, dotGit)};
    // A linked worktree keeps its hooks and main config in the common directory.
    if (const std::string common = firstLine(gitDir + "/commondir"); !common.empty()) {
        const std::string commonDir = resolve(gitDir, common);
        if (ownGitDirectory(commonDir)) followed.dirs.push_back(commonDir);
    }
    return followed;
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
    Followed followed = follow(dotGit);
    const auto it = links_.find(dotGit);
    if (followed.dirs.empty()) {
        if (it == links_.end()) return false;
        links_.erase(it);
        return true;
    }
    if (it != links_.end() && it->second == followed) return false;
    links_[dotGit] = std::move(followed);
    return true;
}

GitLinks::Chosen GitLinks::directories(const std::vector<std::string>& roots) const {
    const auto belowARoot = [&](const std::string& path) {
        return std::any_of(roots.begin(), roots.end(),
                           [&](const std::string& root) { return below(path, root); });
    };
    // Each directory with its rank (lower first): the common directory of a confirmed
    // worktree holds the hooks and config of every worktree, then confirmed ones, then the rest.
    std::map<std::string, int> wanted;
    for (const auto& [dotGit, followed] : links_) {
        if (!belowARoot(dotGit)) continue;  // its work tree is no longer watched
        for (std::size_t i = 0; i < followed.dirs.size(); ++i) {
            const std::string& dir = followed.dirs[i];
            const bool covered = std::any_of(roots.begin(), roots.end(),
                                             [&](const std::string& root) { return belowOrAt(dir, root); });
            // A git directory that holds a watched folder would widen the watch to all of it.
            const bool holdsRoot = std::any_of(roots.begin(), roots.end(),
                                               [&](const std::string& root) { return below(root, dir); });
            if (covered || holdsRoot) continue;
            const int rank = !followed.confirmed ? 2 : i > 0 ? 0 : 1;
            const auto [it, added] = wanted.try_emplace(dir, rank);
            if (!added) it->second = std::min(it->second, rank);
        }
    }
    // Sorted by path: a directory's ancestor comes before it, and covers it with the best
    // rank of what it holds, so a decoy around a real git directory cannot drop it.
    std::vector<std::pair<int, std::string>> ranked;
    for (const auto& entry : wanted) {
        const std::string& dir = entry.first;
        const auto ancestor = std::find_if(ranked.begin(), ranked.end(),
                                           [&](const auto& kept) { return below(dir, kept.second); });
        if (ancestor != ranked.end()) {
            ancestor->first = std::min(ancestor->first, entry.second);
            continue;
        }
        ranked.emplace_back(entry.second, dir);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Chosen chosen;
    for (auto& [rank, dir] : ranked)
        (chosen.watched.size() < kMaxDirectories ? chosen.watched : chosen.dropped).push_back(std::move(dir));
    std::sort(chosen.watched.begin(), chosen.watched.end());
    return chosen;
}

}  // namespace corvd
