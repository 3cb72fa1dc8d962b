#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace corvd {

/// Whether git reports any status (modified, staged, added, deleted, moved, untracked) for
/// `filename` in the work tree containing `dir`, asked of the git helper beside corvd
/// (libgit2: nothing the repository configures runs). Submodules are passed over; a
/// missing, failing or slow helper (5 s) is "no". Any thread.
bool gitHasModified(const std::string& dir, const std::string& filename);

/// Whether a package manager is writing or has just written lockfiles: a process whose
/// command name is a known package manager holds `lockfilePath` open, or the
/// newest-named entry of an npm, yarn, pnpm or bun log directory below HOME was modified
/// within 30 seconds of now (either side). Failures count as no evidence. Any thread.
bool isLegitimatePackageManagerInstall(const std::string& lockfilePath);

/// Whether `name`, lower-cased with full Unicode rules, contains "npm", "yarn", "pnpm" or
/// "bun".
bool isKnownPackageManager(std::string_view name);

}  // namespace corvd
