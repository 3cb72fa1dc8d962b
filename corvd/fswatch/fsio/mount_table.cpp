#include "fswatch/fsio/mount_table.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace corvd::fswatch::fsio {

namespace {

// File systems the kernel serves from local storage or memory: their calls end. Anything
// else (FUSE of any kind, NFS, SMB, 9p, Ceph, ...) is asked through a worker with a time
// limit; an unknown kind is treated as slow, which costs only speed.
constexpr std::string_view kLocalTypes[] = {
    "ext2",     "ext3",       "ext4",   "xfs",     "btrfs",     "f2fs",        "jfs",      "reiserfs",
    "bcachefs", "zfs",        "vfat",   "msdos",   "exfat",     "ntfs3",       "hfsplus",  "iso9660",
    "udf",      "squashfs",   "erofs",  "overlay", "tmpfs",     "ramfs",       "proc",     "sysfs",
    "devtmpfs", "devpts",     "cgroup", "cgroup2", "mqueue",    "binfmt_misc", "fusectl",  "debugfs",
    "tracefs",  "securityfs", "pstore", "bpf",     "hugetlbfs", "configfs",    "efivarfs", "nsfs"};

// mountinfo writes space, tab, newline and backslash in a mount point as octal escapes.
std::string unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t space = std::min(line.find(' ', at), line.size());
        if (space > at) out.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

// "id parent major:minor root mountpoint options [optional...] - type source superoptions"
bool parseLine(std::string_view line, SlowMount& mount) {
    const std::vector<std::string_view> f = fields(line);
    const auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    if (f.size() < 6 || dash == f.end() || dash + 1 == f.end()) return false;
    if (std::find(std::begin(kLocalTypes), std::end(kLocalTypes), *(dash + 1)) != std::end(kLocalTypes))
        return false;
    const std::string_view numbers = f[2];
    const std::size_t colon = numbers.find(':');
    if (colon == std::string_view::npos) return false;
    const std::uint64_t major = std::strtoull(std::string(numbers.substr(0, colon)).c_str(), nullptr, 10);
    const std::uint64_t minor = std::strtoull(std::string(numbers.substr(colon + 1)).c_str(), nullptr, 10);
    mount.device = major << 32 | minor;
    mount.mountPoint = unescape(f[4]);
    return true;
}

bool within(std::string_view path, std::string_view top) {
    if (top == "/") return true;
    return path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/');
}

}  // namespace

MountTable::MountTable() : file_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {
    read();
}

std::vector<SlowMount> MountTable::parse(std::string_view mountinfo) {
    std::vector<SlowMount> out;
    for (std::size_t at = 0; at < mountinfo.size();) {
        const std::size_t end = std::min(mountinfo.find('\n', at), mountinfo.size());
        SlowMount mount;
        if (parseLine(mountinfo.substr(at, end - at), mount)) out.push_back(std::move(mount));
        at = end + 1;
    }
    // Deepest first, so that the first match is the mount that holds a path.
    std::stable_sort(out.begin(), out.end(), [](const SlowMount& a, const SlowMount& b) {
        return a.mountPoint.size() > b.mountPoint.size();
    });
    return out;
}

void MountTable::read() {
    if (!file_.valid()) return;
    std::string text;
    char buffer[16 * 1024];
    if (::lseek(file_.get(), 0, SEEK_SET) < 0) return;
    for (;;) {
        const ssize_t n = ::read(file_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    mounts_ = parse(text);
}

void MountTable::refreshIfChanged() {
    if (!file_.valid()) return;
    // The kernel flags the open table with POLLPRI when a mount comes or goes.
    pollfd pfd{file_.get(), POLLPRI, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLPRI | POLLERR))) read();
}

const SlowMount* MountTable::holding(std::string_view path) const {
    for (const SlowMount& mount : mounts_) {
        if (within(path, mount.mountPoint)) return &mount;
    }
    return nullptr;
}

bool MountTable::has(std::uint64_t device) const {
    return std::any_of(mounts_.begin(), mounts_.end(),
                       [&](const SlowMount& m) { return m.device == device; });
}

}  // namespace corvd::fswatch::fsio
