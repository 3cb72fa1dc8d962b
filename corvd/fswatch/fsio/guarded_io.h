#pragma once

// The watcher's calls into the watched trees, each made through `FsCalls`: inline on a
// local file system, with a time limit on a slow one. Watcher thread only.

#include <dirent.h>
#include <fcntl.h>

#include <optional>
#include <string>
#include <vector>

#include "fswatch/fsio/directory_entries.h"
#include "fswatch/fsio/entry_stat.h"
#include "fswatch/fsio/fs_calls.h"
#include "unique_fd.h"

namespace corvd::fswatch::fsio {

/// One name a listing found.
struct DirEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

/// `openat(dirFd, name, flags)` (dirFd may be AT_FDCWD, name a path) on `fs`. When the file
/// system does not answer, an invalid descriptor with errno ETIMEDOUT; else errno as the
/// call left it.
common::UniqueFd openOn(FsCalls& calls, FsCalls::Fs fs, int dirFd, const std::string& name, int flags);

/// `statEntry(dirFd, name)` on `fs`, a symbolic link's target through the links' worker
/// (`path` names the entry): the outer nothing when a file system does not answer, the
/// inner one when the entry is gone.
std::optional<std::optional<EntryStat>> statOn(FsCalls& calls, FsCalls::Fs fs, int dirFd,
                                               const std::string& name, const std::string& path);

/// Fills in the target of the link `entry` (`name` in `dirFd`, at `path`) through the
/// links' worker; false when what it leads to does not answer.
bool statTargetOn(FsCalls& calls, EntryStat& entry, int dirFd, const std::string& name,
                  const std::string& path);

/// The entries at `names` (in the folder `folder`) on `fs`, in one call: for a folder's
/// share of the sweep. Nothing when the file system does not answer.
std::optional<std::vector<std::optional<EntryStat>>> statAllOn(FsCalls& calls, FsCalls::Fs fs,
                                                               const std::string& folder,
                                                               std::vector<std::string> names);

/// Whether anything is at `path` (not following a last symlink); nothing when its file
/// system does not answer.
std::optional<bool> existsOn(FsCalls& calls, const std::string& path);

/// Calls `visit(const char* name, unsigned char type)` for each entry of the directory
/// open as `fd` (but "." and ".."), which lies on `fs`. False when the listing was cut
/// short because the file system does not answer.
template <typename Visit>
bool listOn(FsCalls& calls, FsCalls::Fs fs, int fd, Visit&& visit) {
    if (!fs) {
        forEachEntry(fd, [&](const dirent64& entry) { visit(entry.d_name, entry.d_type); });
        return true;
    }
    common::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) return false;
    auto entries = calls.run(fs, [own = std::make_shared<common::UniqueFd>(std::move(own))] {
        std::vector<DirEntry> out;
        forEachEntry(own->get(), [&](const dirent64& entry) { out.push_back({entry.d_name, entry.d_type}); });
        return out;
    });
    if (!entries) return false;
    for (const DirEntry& entry : *entries) visit(entry.name.c_str(), entry.type);
    return true;
}

}  // namespace corvd::fswatch::fsio
