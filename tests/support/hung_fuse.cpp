// hung_fuse MOUNTPOINT — a FUSE file system for tests: one file, /.envrc, whose look-ups can
// be made to hang as a stalled FUSE server's do.
//   SIGUSR1  from now on every look-up of /.envrc waits, and with it the whole file system
//            (one thread serves it)
//   SIGUSR2  answers again, /.envrc has new content and /CLAUDE.md appears, as if written
//            on another machine: only a look, no event, can tell
//   SIGTERM  stops waiting, unmounts and exits (as do SIGINT and SIGHUP)
// Prints "mounted" on standard output once the file system is mounted; exits 77 when it
// cannot be mounted (no /dev/fuse, not allowed), so that a test can skip.

#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::atomic<bool> blocked{false};
std::atomic<int> version{1};
std::atomic<long> changedAt{0};
constexpr const char* kName = ".envrc";
constexpr const char* kLater = "CLAUDE.md";  // there from the first SIGUSR2 on

bool laterThere() {
    return version.load() > 1;
}

std::string content() {
    return "export HUNG_FUSE=" + std::to_string(version.load()) + "\n";
}

void onSignal(int signal) {
    if (signal == SIGUSR1) {
        blocked = true;
    } else {
        version = version + 1;
        changedAt = static_cast<long>(::time(nullptr));
        blocked = false;
    }
}

void* init(fuse_conn_info*, fuse_config* config) {
    // Every look-up reaches this process: no cached entries or attributes.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

int getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (laterThere() && std::strcmp(path + 1, kLater) == 0) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(std::strlen(kLater));
        st->st_mtim.tv_sec = st->st_ctim.tv_sec = changedAt;
        st->st_ino = 3;
        return 0;
    }
    if (std::strcmp(path + 1, kName) != 0) return -ENOENT;
    fuse_session* session = fuse_get_session(fuse_get_context()->fuse);
    while (blocked && !fuse_session_exited(session)) ::usleep(10'000);
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(content().size());
    st->st_mtim.tv_sec = st->st_ctim.tv_sec = changedAt;
    st->st_ino = 2;
    return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, kName, nullptr, 0, fuse_fill_dir_flags{});
    if (laterThere()) fill(buffer, kLater, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    if (std::strcmp(path + 1, kName) != 0) return -ENOENT;
    const std::string text = content();
    if (offset >= static_cast<off_t>(text.size())) return 0;
    const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, text.data() + offset, n);
    return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hung_fuse MOUNTPOINT\n");
        return 2;
    }
    changedAt = static_cast<long>(::time(nullptr)) - 60;
    fuse_operations operations{};
    operations.init = init;
    operations.getattr = getattr;
    operations.readdir = readdir;
    operations.read = read;
    char name[] = "hung_fuse";
    char* fuseArgv[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, fuseArgv);
    fuse* fs = fuse_new(&args, &operations, sizeof operations, nullptr);
    if (!fs || fuse_mount(fs, argv[1]) != 0) return 77;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGUSR2, &action, nullptr);
    fuse_set_signal_handlers(fuse_get_session(fs));
    std::printf("mounted\n");
    std::fflush(stdout);
    const int result = fuse_loop(fs);
    fuse_remove_signal_handlers(fuse_get_session(fs));
    fuse_unmount(fs);
    fuse_destroy(fs);
    return result == 0 ? 0 : 1;
}
