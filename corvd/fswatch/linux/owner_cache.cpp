/*
 * Tells an owner change from other attribute changes by keeping the last owner per file in one
 * map, which both methods update.
 */
#include "fswatch/linux/owner_cache.h"

namespace corvd::fswatch::linux_inotify {

void OwnerCache::remember(std::uint64_t device, std::uint64_t inode, Owner owner) {
    const auto it = owners_.find(key(device, inode));
    if (it != owners_.end()) {
        it->second = owner;
        return;
    }
    // Reached only for a new file, so updating a known one does not empty a full map.
    if (owners_.size() >= limit_) owners_.clear();
    owners_.emplace(key(device, inode), owner);
}

bool OwnerCache::changed(std::uint64_t device, std::uint64_t inode, Owner owner) {
    const auto it = owners_.find(key(device, inode));
    if (it == owners_.end()) {
        remember(device, inode, owner);
        return false;
    }
    if (it->second == owner) return false;
    it->second = owner;
    return true;
}

}  // namespace corvd::fswatch::linux_inotify
