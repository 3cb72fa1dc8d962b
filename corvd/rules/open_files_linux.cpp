#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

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

// The process's command name as the kernel keeps it (at most 15 bytes).
std::string commandOf(int processDir) {
    const int fd = ::openat(processDir, "comm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0) return {};
    std::string command(text, static_cast<std::size_t>(n));
    if (command.back() == '\n') command.pop_back();
    return command;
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

bool heldOpenBy(const std::string& path, const std::function<bool(std::string_view command)>& accept) {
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
                           holds(processDir, file.st_dev, file.st_ino) && accept(commandOf(processDir));
        ::close(processDir);
        if (match) return true;
    }
    return false;
}

}  // namespace corvd
