/*
 * Works out how many hex digits of an object id to show, and cuts ids to that length. The default
 * comes from core.abbrev or, failing that, from the object counts in the pack indexes. That length
 * is the starting point for shortening an id, which then grows while the object database reports a
 * clash.
 */
#include "abbrev.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace gitprobe {

namespace {

constexpr int kHexDigits = GIT_OID_HEXSZ;
constexpr int kFallbackLength = 7;

std::uint32_t bigEndian(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// The object count a pack's index holds: the last entry of its fan-out table, which
// starts after an 8-byte header in version 2 and at the start in version 1.
std::uint64_t objectsInPackIndex(int dirFd, const char* name) {
    // Without blocking, a FIFO named like an index cannot stall the open; a symlink is refused.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned char head[8 + 256 * 4];
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof head)) return 0;
    const bool version2 = std::memcmp(head, "\377tOc", 4) == 0;
    // Fan-out entry 255 counts the ids whose first byte is at most 255, hence all of them; it lies
    // at byte 1028 in version 2 and 1020 in version 1.
    return bigEndian(head + (version2 ? 8 : 0) + 255 * 4);
}

std::uint64_t packedObjects(git_repository* repository) {
    // The common directory, because linked work trees share one object store.
    const std::string packs = std::string(git_repository_commondir(repository)) + "objects/pack";
    DIR* dir = ::opendir(packs.c_str());
    if (dir == nullptr) return 0;
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.ends_with(".idx")) count += objectsInPackIndex(::dirfd(dir), entry->d_name);
    }
    ::closedir(dir);
    return count;
}

// Gives 0 for both 0 and 1, so an empty repository needs no special case.
int highestBit(std::uint64_t x) {
    int bit = 0;
    while (x >>= 1) ++bit;
    return bit;
}

}  // namespace

int defaultAbbrevLength(git_repository* repository) {
    git_config* config = nullptr;
    // libgit2 hands out string pointers only from a snapshot, and they last no longer than it
    // does; hence the copy into `text`.
    if (git_repository_config_snapshot(&config, repository) == 0) {
        const char* value = nullptr;
        int length = 0;
        if (git_config_get_string(&value, config, "core.abbrev") == 0 && value != nullptr) {
            const std::string text = value;
            char* end = nullptr;
            const long number = std::strtol(text.c_str(), &end, 10);
            if (text == "no" || text == "false" || text == "off")
                length = kHexDigits;
            else if (!text.empty() && *end == '\0')
                length = static_cast<int>(std::clamp(number, 4L, long{kHexDigits}));
        }
        git_config_free(config);
        // Zero means no usable setting: "auto" or an empty value leaves it so, while "2" has
        // become 4 and "100" has become 40.
        if (length > 0) return length;
    }
    // Collisions are expected at the square root of the count: half its bits, in hex digits.
    const int bits = highestBit(packedObjects(repository)) + 1;
    // For 20000 packed objects the highest bit is 14, so bits is 15 and the length 8; small counts
    // end at 7.
    return std::max(kFallbackLength, (bits + 1) / 2);
}

// `length` must lie between 0 and 40, since `hex` holds no more digits.
std::string abbreviate(git_repository* repository, const git_oid& id, int length) {
    char hex[kHexDigits + 1] = {};
    git_oid_fmt(hex, &id);
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repository) != 0) return std::string(hex, static_cast<std::size_t>(length));
    for (; length < kHexDigits; ++length) {
        git_oid found{};
        const int result = git_odb_exists_prefix(&found, odb, &id, static_cast<std::size_t>(length));
        // A lone match that is a different object still clashes, which happens when `id` itself is
        // not stored; the prefix then grows by a digit.
        if (result == GIT_ENOTFOUND || (result == 0 && git_oid_equal(&found, &id))) break;
        if (result != 0 && result != GIT_EAMBIGUOUS) break;  // cannot tell: keep what we have
    }
    git_odb_free(odb);
    return std::string(hex, static_cast<std::size_t>(length));
}

}  // namespace gitprobe
