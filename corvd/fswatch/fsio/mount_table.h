#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.h"

namespace corvd::fswatch::fsio {

/// A mounted file system whose calls may never return: one served by a process (FUSE) or
/// over a network (NFS, SMB, 9p and the like).
struct SlowMount {
    std::string mountPoint;
    std::uint64_t device = 0;  ///< major << 32 | minor, as `EntryStat` keeps it
};

/// The mounts of this process's namespace that may hang, read from /proc/self/mountinfo and
/// read again when the kernel says the table changed. Watcher thread only.
class MountTable {
  public:
    MountTable();

    /// Reads the table again when a mount came or went since the last look (one poll when
    /// nothing changed). A table that cannot be read leaves the last one in place.
    void refreshIfChanged();

    /// The slow mount holding `path` (the deepest one whose mount point is `path` or lies
    /// above it); nullptr when `path` lies on a local file system only.
    const SlowMount* holding(std::string_view path) const;

    /// Whether the table holds no slow mount at all.
    bool empty() const { return mounts_.empty(); }

    /// Whether a mount of `device` is still in the table.
    bool has(std::uint64_t device) const;

    /// The slow mounts of one mountinfo text; public for the tests.
    static std::vector<SlowMount> parse(std::string_view mountinfo);

  private:
    void read();

    common::UniqueFd file_;
    std::vector<SlowMount> mounts_;  // deepest mount points first
};

}  // namespace corvd::fswatch::fsio
