#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "fswatch/inventory.h"

namespace corvd::fswatch::fsio {

/// One directory entry as `statx` sees it, not following a symlink; for a symlink, its
/// target text and what it leads to as well.
struct EntryStat {
    FileState state;
    std::chrono::system_clock::time_point changed;
    std::optional<std::chrono::system_clock::time_point> born;  ///< where the file system keeps it
    bool isDirectory = false;
    bool targetIsDirectory = false;  ///< a symbolic link to a directory
};

/// The entry `name` of the directory open as `dirFd`; nothing when it is gone. With
/// `follow` false, what a symbolic link leads to is left out (see `statTarget`): a link may
/// lead onto a file system that does not answer.
std::optional<EntryStat> statEntry(int dirFd, const char* name, bool follow = true);

/// Fills in what the symbolic link `name` in the directory open as `dirFd` leads to.
void statTarget(EntryStat& link, int dirFd, const char* name);

/// The entry at the absolute `path`; nothing when it is gone.
std::optional<EntryStat> statPath(const std::string& path);

}  // namespace corvd::fswatch::fsio
