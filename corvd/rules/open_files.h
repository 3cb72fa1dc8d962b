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
/// open and `accept` says yes to what it runs. The file is known by its device and inode,
/// so a link or another name of it counts too. Processes whose descriptors we may not read
/// are passed over; a missing file is "no". Any thread.
bool heldOpenBy(const std::string& path, const std::function<bool(const ProcessImage& process)>& accept);

}  // namespace corvd
