#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvd {

/// What a process runs, as /proc shows it to its owner.
struct ProcessImage {
    /// The target of /proc/<pid>/exe, without the " (deleted)" the kernel adds once the
    /// file is gone; empty when it cannot be read.
    std::string executable;
    /// /proc/<pid>/cmdline split at its NULs (the first 16 KiB of it). A process may
    /// rewrite it: node's process.title leaves the title as the only argument.
    std::vector<std::string> arguments;
};

/// Whether one of this user's processes (other than this one) holds the file at `path`
/// open and `accept` says yes to what it runs. The file is known by its mount and inode,
/// so a link or another name of it counts too (through another mount of the same file
/// system, a bind mount, it does not). Descriptors are matched by what /proc/PID/fdinfo
/// says of them, never by following them: a descriptor on a file system that does not
/// answer cannot stall the scan. Looking up `path` itself may wait on its file system:
/// a caller that must not wait bounds the call. Processes whose descriptors we may not
/// read are passed over; a missing file is "no". Any thread.
bool heldOpenBy(const std::string& path, const std::function<bool(const ProcessImage& process)>& accept);

}  // namespace corvd
