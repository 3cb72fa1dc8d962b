#pragma once

#include <git2.h>

#include <memory>
#include <string>

namespace gitprobe {

/// Frees a libgit2 object when it goes out of scope.
template <typename T, void (*Free)(T*)>
struct GitDeleter {
    void operator()(T* object) const { Free(object); }
};
using Repository = std::unique_ptr<git_repository, GitDeleter<git_repository, git_repository_free>>;

/// Where a path stands towards the first repository found from its directory upwards.
enum class Place {
    noRepository,  ///< no repository above it, or one that could not be opened
    workTree,      ///< inside the work tree of the repository that holds it
    outside,       ///< the repository's work tree is elsewhere (core.worktree, bare, a foreign .git file)
    gitDirectory,  ///< inside a git directory itself (.git/hooks, say)
};

/// The repository that holds a path.
struct Location {
    Place place = Place::noRepository;
    Repository repository;  ///< set for `workTree` only
    std::string relative;   ///< the path relative to the work tree, for `workTree`
    std::string why;        ///< for `noRepository`: what went wrong, when something did
    /// The repository names other object folders (objects/info/alternates), which are not
    /// read: only its own objects are.
    bool borrowsObjects = false;
};

/// "<what>: <libgit2's last error message>".
std::string libgit2Error(const char* what);

/// Finds the repository that holds `path` (absolute; the file itself may be missing) the
/// way git discovers one from the file's directory, stopping at the first `.git` or
/// git-directory-shaped folder and at a file-system boundary, and checks that the
/// repository's work tree is exactly the tree that holds that `.git`. Opening reads the
/// repository's configuration but runs nothing.
Location locate(const std::string& path);

}  // namespace gitprobe
