#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "rules/open_files.h"

namespace corvd {

namespace {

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

// Whether one of the process's descriptors is the file (dev, ino). fstatat follows the
// descriptor's magic link to the open file itself, whatever name it was opened by.
bool holds(int processDir, dev_t device, ino_t inode) {
    Directory fds(::openat(processDir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fds.stream == nullptr) return false;  // gone, or not ours to read
    const int fdsFd = ::dirfd(fds.stream);
    while (const dirent* entry = ::readdir(fds.stream)) {
        if (!isProcessId(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(fdsFd, entry->d_name, &st, 0) == 0 && st.st_ino == inode && st.st_dev == device)
            return true;
    }
    return false;
}

}  // namespace

bool heldOpenBy(const std::string& path, const std::function<bool(const ProcessImage& process)>& accept) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return false;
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
                           holds(processDir, file.st_dev, file.st_ino) && accept(imageOf(processDir));
        ::close(processDir);
        if (match) return true;
    }
    return false;
}

}  // namespace corvd
