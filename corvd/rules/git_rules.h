#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rules/rule.h"

namespace corvd {

/// Whether `dir` holds a git directory: a HEAD file beside an object store, or beside a
/// `commondir` file (a linked worktree's). Looks at the disk; false for anything missing.
bool isGitDirectory(const std::string& dir);

/// The settings of a git config text that make git run a program of the config's choosing
/// (hooks path, fsmonitor, ssh command, pager, editors, askpass, filter, diff and merge
/// drivers, credential helpers, signing programs, shell aliases, includes, …), each as
/// "section[.subsection].key=value" with section and key lower-cased, in file order.
/// Reads git's syntax: quoted values, escapes, comments, continued lines.
std::vector<std::string> codeRunningSettings(std::string_view configText);

/// Whether a gitattributes text assigns a filter, diff or merge driver that git does not
/// bring itself (its built-in diff and merge drivers and git-lfs's `lfs` are passed over).
bool assignsDriver(std::string_view attributesText);

/// What the git rules have learnt of the repositories below the watched folders: the
/// code-running settings each config file held when last seen, and the hooks directories
/// that configs name. Thread-safe.
class GitKnowledge {
  public:
    /// Notes the code-running settings of the config at `configPath` and the hooks
    /// directory it names (empty for none); returns whether the settings hold one that the
    /// config did not hold when last seen (any, when it was never seen).
    bool noteConfig(const std::string& configPath, std::vector<std::string> settings, std::string hooksDir);

    /// Whether `path` lies below a hooks directory that a known config names.
    bool inConfiguredHooks(std::string_view path) const;

  private:
    mutable std::shared_mutex mutex_;
    std::atomic<bool> hasHooksPaths_{false};  // spares the lock while no config names one
    std::unordered_map<std::string, std::vector<std::string>> settings_;  // by config path
    std::unordered_map<std::string, std::string> hooksPaths_;             // by config path
};

/// The rules about git beyond the hooks directory of a work tree's `.git`: hooks in other
/// git directories, in `core.hooksPath` and in husky's folder; configs that run code;
/// attributes that assign drivers. In table order; they share `knowledge`.
RuleTable gitRules(std::shared_ptr<GitKnowledge> knowledge);

/// Whether `path` names one of the `.sample` files git puts in a hooks directory: git
/// never runs them, and renaming one to a hook's name is a change of another path.
bool isSampleHook(std::string_view path);

}  // namespace corvd
