// bare_crawl DIR...: the floor for a recursive watcher's setup. Adds one inotify watch per
// directory with nothing else (openat + getdents64 + inotify_add_watch, never following a
// link), writes "bare_crawl: live" on stderr, and holds the watches until stdin closes.
// The benchmark compares corvd's watcher with it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

void crawl(int inotifyFd, int dirFd, std::string& path) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", dirFd);
    inotify_add_watch(inotifyFd, proc, kMask);
    std::vector<std::string> subdirs;
    alignas(dirent64) char buffer[32 * 1024];
    for (;;) {
        const ssize_t n = getdents64(dirFd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            if (entry->d_type != DT_DIR || !std::strcmp(entry->d_name, ".") ||
                !std::strcmp(entry->d_name, ".."))
                continue;
            subdirs.emplace_back(entry->d_name);
        }
    }
    const std::size_t base = path.size();
    for (const std::string& name : subdirs) {
        const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        path += '/';
        path += name;
        crawl(inotifyFd, child, path);
        path.resize(base);
        ::close(child);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int inotifyFd = inotify_init1(IN_CLOEXEC);
    if (inotifyFd < 0) return 1;
    for (int i = 1; i < argc; ++i) {
        const int fd = ::open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string path = argv[i];
        crawl(inotifyFd, fd, path);
        ::close(fd);
    }
    std::fputs("bare_crawl: live\n", stderr);
    char sink[4096];
    while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
    }
    return 0;
}
