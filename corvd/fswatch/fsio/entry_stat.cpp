/*
 * Reads one directory entry with statx into the state used to compare files. A symbolic link is
 * described as itself first; its target is looked up in a separate step that the caller can leave
 * out, since that step may reach another file system.
 */
#include "fswatch/fsio/entry_stat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string_view>

namespace corvd::fswatch::fsio {

namespace {

std::int64_t nanoseconds(const statx_timestamp& t) {
    // Widened before multiplying: 5 s and 7 ns give 5000000007.
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

std::chrono::system_clock::time_point timePoint(const statx_timestamp& t) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(nanoseconds(t))));
}

}  // namespace

std::optional<EntryStat> statEntry(int dirFd, const char* name, bool follow) {
    struct statx sx {};
    constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_BTIME;
    // Any failure, not just a missing entry, yields nothing.
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kWanted, &sx) != 0) return std::nullopt;
    EntryStat out;
    // Major number in the upper half, minor in the lower: 8 and 1 give 0x800000001.
    out.state.device = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    out.state.inode = sx.stx_ino;
    out.state.size = static_cast<std::int64_t>(sx.stx_size);
    out.state.modifiedNs = nanoseconds(sx.stx_mtime);
    out.state.changedNs = nanoseconds(sx.stx_ctime);
    out.state.mode = sx.stx_mode;
    out.state.owner = sx.stx_uid;
    out.state.group = sx.stx_gid;
    out.changed = timePoint(sx.stx_ctime);
    // The mask tells whether the birth time was really filled in; otherwise born stays empty.
    if (sx.stx_mask & STATX_BTIME) out.born = timePoint(sx.stx_btime);
    out.isDirectory = S_ISDIR(sx.stx_mode);
    if (S_ISLNK(sx.stx_mode)) {
        char target[4096];
        const ssize_t n = ::readlinkat(dirFd, name, target, sizeof target);
        // readlinkat adds no terminator, so the view takes its length from n. The low bit is
        // forced on so that the hash of a link that was read is never zero.
        if (n >= 0) out.state.targetHash = std::hash<std::string_view>()(std::string_view(target, n)) | 1;
        if (follow) statTarget(out, dirFd, name);
    }
    return out;
}

void statTarget(EntryStat& link, int dirFd, const char* name) {
    struct statx followed {};
    // Without the no-follow flag this resolves the link; for a dangling one the target fields stay
    // as they were.
    if (::statx(dirFd, name, AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &followed) != 0) return;
    link.state.targetInode = followed.stx_ino;
    link.targetIsDirectory = S_ISDIR(followed.stx_mode);
    // A linked folder's times move with every file made inside it.
    if (!link.targetIsDirectory) {
        link.state.targetSize = static_cast<std::int64_t>(followed.stx_size);
        link.state.targetModifiedNs = nanoseconds(followed.stx_mtime);
        link.state.targetChangedNs = nanoseconds(followed.stx_ctime);
    }
}

std::optional<EntryStat> statPath(const std::string& path) {
    return statEntry(AT_FDCWD, path.c_str());
}

}  // namespace corvd::fswatch::fsio
