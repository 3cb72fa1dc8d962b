#pragma once

#include <string>

#include "git_probe.h"

namespace gitprobe {

/// Sets libgit2 up for one question: owner checks on, pack windows and the object cache
/// kept well inside the helper's address space. Call once before anything else.
void initLibgit2();

/// Files larger than this are not diffed.
inline constexpr std::uint64_t kDiffByteLimit = 64ull << 20;

/// Whether git would print any `status --porcelain` entry for the file `name` in the
/// folder `dir`: modified, staged, added, deleted, renamed or untracked. Submodules are
/// passed over, ignored files are clean, and a folder outside any work tree, or in one
/// whose repository lives elsewhere, is no evidence (`why` then says why, when something
/// went wrong). Nothing is written to the repository.
common::ManifestStatus manifestStatus(const std::string& dir, const std::string& name, std::string& why);

/// The uncommitted changes of the file at `path` (absolute) against HEAD in git's own
/// unified format, as `git diff HEAD -- <file>` prints them with colour off and no
/// external diff or text conversion.
common::DiffAnswer fileDiff(const std::string& path);

}  // namespace gitprobe
