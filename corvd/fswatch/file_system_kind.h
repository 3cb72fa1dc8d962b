#pragma once

#include <optional>
#include <string>

namespace corvd::fswatch {

/// The name of the network or user-space file system (NFS, SMB/CIFS, 9p, FUSE mounts such
/// as sshfs, ...) that holds the folder at `path`, where a change made on another machine
/// or by the serving process raises no event here; nothing for a local one. A file system
/// that does not answer within a second is taken as one of these: a local one would have.
std::optional<std::string> networkFileSystemOf(const std::string& path);

}  // namespace corvd::fswatch
