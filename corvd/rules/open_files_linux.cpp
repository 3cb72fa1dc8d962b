#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "rules/open_files.h"

namespace corvd {

namespace {

// A file as the kernel names an open one: its mount and inode.
struct FileIdentity {
    std::uint64_t mount;
    std::uint64_t inode;
};

// Closes a directory stream when it goes out of scope.
struct Directory {
    explicit Directory(int fd) : stream(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (stream == nullptr && fd >= 0) ::close(fd);
    }
    ~Directory() {
        if (stream != nullptr) ::closedir(stream);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* stream;
};

bool isProcessId(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
    }
    return true;
}

// What the process runs; read only once it is known to hold the file.
ProcessImage imageOf(int processDir) {
    ProcessImage image;
    char target[4096];
    const ssize_t length = ::readlinkat(processDir, "exe", target, sizeof target - 1);
    if (length > 0) {
        image.executable.assign(target, static_cast<std::size_t>(length));
        constexpr std::string_view kDeleted = " (deleted)";
        if (image.executable.ends_with(kDeleted))
            image.executable.resize(image.executable.size() - kDeleted.size());
    }
    const int fd = ::openat(processDir, "cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return image;
    std::string text(16 << 10, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(filled);
    // A rewritten command line keeps its old length, padded with NULs: trailing empty
    // arguments are padding, not arguments.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (filled == 0) return image;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        image.arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return image;
}

// The number after `key` at the start of a line of `text`, if there is such a line.
std::optional<std::uint64_t> field(std::string_view text, std::string_view key) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t value = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (error == std::errc() && rest != line.data()) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether one of the process's descriptors is the file. Each is known by the mount and
// inode that /proc/PID/fdinfo/N tells from the kernel's own record of the open file: the
// file itself is never asked, so a descriptor on a file system that does not answer (a
// hung FUSE or NFS mount) cannot stall the scan, as following /proc/PID/fd/N would.
bool holds(int processDir, const FileIdentity& file) {
    Directory fds(::openat(processDir, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fds.stream == nullptr) return false;  // gone, or not ours to read
    const int fdsFd = ::dirfd(fds.stream);
    while (const dirent* entry = ::readdir(fds.stream)) {
        if (!isProcessId(entry->d_name)) continue;
        const int fd = ::openat(fdsFd, entry->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // closed meanwhile
        // The fields asked for come first; what follows (epoll, inotify) may be long.
        char text[512];
        const ssize_t n = ::read(fd, text, sizeof text);
        ::close(fd);
        if (n <= 0) continue;
        const std::string_view info(text, static_cast<std::size_t>(n));
        if (field(info, "ino:") == file.inode && field(info, "mnt_id:") == file.mount) return true;
    }
    return false;
}

}  // namespace

bool heldOpenBy(const std::string& path, const std::function<bool(const ProcessImage& process)>& accept) {
    struct statx target {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_MNT_ID, &target) != 0 ||
        (target.stx_mask & STATX_MNT_ID) == 0)
        return false;
    const FileIdentity file{target.stx_mnt_id, target.stx_ino};
    Directory proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.stream == nullptr) return false;
    const uid_t me = ::geteuid();
    const std::string self = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(proc.stream)) {
        if (!isProcessId(entry->d_name) || self == entry->d_name) continue;
        const int processDir =
            ::openat(::dirfd(proc.stream), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (processDir < 0) continue;
        struct stat owner {};
        const bool match = ::fstat(processDir, &owner) == 0 && owner.st_uid == me &&
                           holds(processDir, file) && accept(imageOf(processDir));
        ::close(processDir);
        if (match) return true;
    }
    return false;
}

}  // namespace corvd
