#pragma once

#include <string>
#include <string_view>

#include "rules/open_files.h"

namespace corvd {

/// Whether git reports any status (modified, staged, added, deleted, moved, untracked) for
/// `filename` in the work tree containing `dir`, asked of the git helper beside corvd
/// (libgit2: nothing the repository configures runs). Submodules are passed over; a
/// missing, failing or slow helper (5 s) is "no". Any thread.
bool gitHasModified(const std::string& dir, const std::string& filename);

/// What git says about a changed lockfile and its manifest.
struct LockfileGitEvidence {
    /// git reports any status for the manifest, as `gitHasModified` tells it.
    bool manifestModified = false;
    /// The lockfile is tracked and its content is what HEAD and the index hold: it came
    /// from a checkout, pull or clone. Ignored, untracked, edited or staged lockfiles, and
    /// ones outside a repository or in one without commits, are not.
    bool lockfileCommitted = false;
};

/// Asks the git helper once about `manifest` and `lockfile` (plain file names), both in the
/// folder `dir`. A missing, failing or slow helper (5 s) gives no evidence. Any thread.
LockfileGitEvidence lockfileGitEvidence(const std::string& dir, const std::string& manifest,
                                        const std::string& lockfile);

/// Whether a package manager is writing or has just written the lockfile at
/// `lockfilePath`, by the first of these that holds (cheapest first):
///  - its install state beside the lockfile was written within 30 seconds of now (either
///    side): node_modules/.package-lock.json (npm), node_modules/.yarn-integrity (yarn
///    classic), .yarn/install-state.gz (yarn berry), node_modules/.modules.yaml or
///    node_modules/.pnpm/lock.yaml (pnpm); a regular, non-empty file reached through real
///    folders, never through a link;
///  - the newest-named log of a package manager's log folder was written within 30
///    seconds of now: npm's `<cache>/_logs`, where the cache is $npm_config_cache (or
///    NPM_CONFIG_CACHE), else `cache=` in ~/.npmrc, else ~/.npm, and ~/.npm/_logs as well;
///    ~/.yarn/logs, ~/.local/share/pnpm/logs and ~/.bun/logs. Only entries named the way
///    the tool names its logs count; the newest-named of those decides, and it must be a
///    regular, non-empty file in a real folder (not a link) owned by this user;
///  - a process that `isPackageManagerProcess` accepts holds the lockfile open.
/// Failures count as no evidence, and so does a check not done within 5 s (a file system
/// that does not answer): it is left to finish on a thread of its own. Any thread.
bool isLegitimatePackageManagerInstall(const std::string& lockfilePath);

/// Whether `name` is exactly the program name of a package manager: npm, npx, yarn,
/// yarnpkg, pnpm, pnpx, bun, bunx or corepack. Case matters, as it does to the shell.
bool isKnownPackageManager(std::string_view name);

/// Whether `process` is a package manager at work: its executable is one
/// (`isKnownPackageManager` of its base name), or it is node (`node`, `nodejs`) running
/// one, which shows in either
///  - its title: node's process.title replaces the command line, and the package managers
///    set it to their name and command ("npm install"): the first word counts; or
///  - its script, the first argument: its base name without .js, .cjs or .mjs is a
///    package manager, `npm-cli`, `npx-cli` or a yarn release (`yarn-4.1.0.cjs`), or it
///    lies in bin/ or dist/ of a package named like one (`.../npm/bin/npm-prefix.js`).
bool isPackageManagerProcess(const ProcessImage& process);

}  // namespace corvd
