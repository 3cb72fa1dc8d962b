#pragma once

#include <cstdint>
#include <unordered_map>

namespace corvd::fswatch::linux_inotify {

/// The owners last seen of files, by device and inode. IN_ATTRIB covers mode, times,
/// links, extended attributes and owner alike; an owner change is told apart by comparing
/// with the owner seen before. Bounded: forgets everything when full.
class OwnerCache {
  public:
    struct Owner {
        std::uint32_t user = 0;
        std::uint32_t group = 0;
        bool operator==(const Owner&) const = default;
    };

    explicit OwnerCache(std::size_t limit = 1 << 16) : limit_(limit) {}

    /// Remembers `owner` for the file.
    void remember(std::uint64_t device, std::uint64_t inode, Owner owner);

    /// Whether the file's owner is no longer the one seen before; remembers `owner` either
    /// way. A file not seen before counts as unchanged.
    bool changed(std::uint64_t device, std::uint64_t inode, Owner owner);

  private:
    static std::uint64_t key(std::uint64_t device, std::uint64_t inode) { return (device << 48) ^ inode; }

    std::size_t limit_;
    std::unordered_map<std::uint64_t, Owner> owners_;
};

}  // namespace corvd::fswatch::linux_inotify
