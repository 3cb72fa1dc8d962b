#pragma once

#include <string>
#include <vector>

#include "git_probe.h"

namespace gitprobe {

/// Sets libgit2 up for one question: owner checks on, pack windows and the object cache
/// kept well inside the helper's address space. Call once before anything else.
void initLibgit2();

/// Files larger than this are not diffed.
inline constexpr std::uint64_t kDiffByteLimit = 64ull << 20;

/// What git says about the file `name` in the folder `dir`: `modified` when `status
/// --porcelain` would print any entry for it (modified, staged, added, deleted, renamed or
/// untracked); otherwise `unchanged` when it is committed as it stands (see below), else
/// `clean` (ignored, or absent and untracked). Submodules are passed over, and a folder
/// outside any work tree, or in one whose repository lives elsewhere, is no evidence
/// (`why` then says why, when something went wrong). Nothing is written to the repository.
///
/// `unchanged` is judged by content, not by the index's record of the file's timestamps,
/// which anyone can arrange: the file is a regular file, HEAD and the index (stage 0) hold
/// the same regular-file blob for it, the index does not tell git to stop looking at it
/// (assume-unchanged, skip-worktree, intent-to-add), and the work tree copy, filtered as
/// git would (line endings, ident), hashes to that blob. Files over `kDiffByteLimit` are
/// not `unchanged`.
common::ManifestStatus manifestStatus(const std::string& dir, const std::string& name, std::string& why);

/// `manifestStatus` for each of `names`, all in `dir`, with the repository opened once.
/// A name that is not a plain file name (empty, ".", "..", or with a "/") is no evidence.
std::vector<common::ManifestStatus> fileStatuses(const std::string& dir,
                                                 const std::vector<std::string>& names, std::string& why);

/// The uncommitted changes of the file at `path` (absolute) against HEAD in git's own
/// unified format, as `git diff HEAD -- <file>` prints them with colour off and no
/// external diff or text conversion.
common::DiffAnswer fileDiff(const std::string& path);

}  // namespace gitprobe
