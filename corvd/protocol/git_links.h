#pragma once

#include <map>
#include <string>
#include <vector>

namespace corvd {

/// The git directories of work trees below the watched folders that lie outside them: a
/// `.git` file ("gitdir: …") leads to them, for linked worktrees, submodules and
/// repositories made with `--separate-git-dir`. Their hooks and configs decide what runs
/// in the work tree, so they are watched with it. Not thread-safe.
class GitLinks {
  public:
    /// Notes what the entry `dotGit` (a path whose base name is ".git") leads to now; a
    /// directory, a missing entry or a file that leads nowhere leads to nothing. Returns
    /// whether anything changed.
    bool note(const std::string& dotGit);

    /// Notes again every `.git` entry noted at or below `path`, which was removed or moved
    /// away: the removal of a folder stands for the removals inside it. Returns whether
    /// anything changed.
    bool noteGone(const std::string& path);

    /// What `directories` chose.
    struct Chosen {
        std::vector<std::string> watched;  ///< in a stable order
        std::vector<std::string> dropped;  ///< over the cap, in order
    };

    /// The git directories to watch beside `roots` (absolute and clean): those led to from
    /// below a root and not already below one, without those below another, at most
    /// `kMaxDirectories`. Those that name their work tree back come first (a linked
    /// worktree's common directory, then its own, and a submodule's), so that a heap of
    /// `.git` files pointing at empty repositories cannot push a real one out.
    Chosen directories(const std::vector<std::string>& roots) const;

    /// Where a `.git` file leads.
    struct Followed {
        /// Its own git directory, and for a linked worktree the common one after it.
        std::vector<std::string> dirs;
        /// The git directory names the work tree back: a linked worktree's `gitdir` file
        /// names this `.git` file, or its `core.worktree` names the folder that holds it.
        bool confirmed = false;
        bool operator==(const Followed&) const = default;
    };

    /// The git directories a `.git` file leads to. Only real git directories owned by this
    /// user count: a `.git` file is not something git ever checks out, but an unpacked
    /// archive may bring one that points anywhere.
    static Followed follow(const std::string& dotGit);

    /// A tree of odd `.git` files cannot make corvd watch without end.
    static constexpr std::size_t kMaxDirectories = 64;

  private:
    std::map<std::string, Followed> links_;  // by `.git` file
};

}  // namespace corvd
