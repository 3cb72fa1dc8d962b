/*
 * Speaks the kernel's FUSE protocol directly over /dev/fuse, so that a mount can leave chosen
 * requests hanging. The constructor opens the device, starts a thread in serve() and only then
 * mounts; serve() reads one request at a time and answer() replies or stays silent. The question
 * count is shared between threads under mutex_ and announced through asked_. To stop, abort()
 * wakes the thread through a pipe, joins it, and only then closes the device.
 */
#include "hung_fuse.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvtest {

namespace {

constexpr std::uint64_t kFile = 2;  // the node id of the one file

// Writes one reply: the header, then `body`.
void reply(int device, std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0) {
    // Header and body share one buffer because the device takes a whole reply per write.
    std::vector<char> out(sizeof(fuse_out_header) + size);
    // The protocol wants negative errno values: a caller's ENOENT goes out as -ENOENT. The length
    // counts the header too, and `unique` ties the reply to its request.
    fuse_out_header header{static_cast<std::uint32_t>(out.size()), -error, unique};
    std::memcpy(out.data(), &header, sizeof header);
    if (size > 0) std::memcpy(out.data() + sizeof header, body, size);
    [[maybe_unused]] const ssize_t written = ::write(device, out.data(), out.size());
}

fuse_attr attributes(std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0444);
    attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attr.blksize = 4096;
    return attr;
}

}  // namespace

HungFuse::HungFuse(const std::string& mountPoint) : mountPoint_(mountPoint) {
    device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    // If open fails, pipe2 is not run and both ends of stop_ stay -1, which abort() and the
    // destructor test for.
    if (device_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
        error_ = std::string("/dev/fuse: ") + std::strerror(errno);
        return;
    }
    const std::string options = "fd=" + std::to_string(device_) +
                                ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                                ",group_id=" + std::to_string(::getgid());
    // The server answers from the start: mount(2) itself waits for the INIT exchange.
    server_ = std::thread([this] { serve(); });
    if (::mount("corvtest", mountPoint_.c_str(), "fuse.corvtest", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        // The thread is already running here; the destructor's abort() ends it.
        error_ = "mount " + mountPoint_ + ": " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

HungFuse::~HungFuse() {
    abort();
    // Detaching works even while some process still holds a file open on the mount.
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (stop_[0] >= 0) ::close(stop_[0]);
}

void HungFuse::abort() {
    if (stop_[1] >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(stop_[1], "x", 1);
        ::close(stop_[1]);
        // Makes a second call harmless, as when the destructor follows an explicit abort().
        stop_[1] = -1;
    }
    // Joined before the close, so serve() cannot read from a descriptor number that is closed or
    // reused.
    if (server_.joinable()) server_.join();
    // The last descriptor of the device gone, the kernel ends the connection.
    if (device_ >= 0) ::close(device_);
    device_ = -1;
}

int HungFuse::questions() {
    std::lock_guard lock(mutex_);
    return questions_;
}

bool HungFuse::waitQuestions(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A count already reached returns true at once; a timeout returns false.
    return asked_.wait_for(lock, timeout, [&] { return questions_ >= count; });
}

void HungFuse::serve() {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        pollfd fds[2] = {{device_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // Looked at before the device, so a stop wins over pending requests. Closing the pipe's
        // write end also sets revents.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t n = ::read(device_, buffer.data(), buffer.size());
        if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) {
            // ENOENT means the request was withdrawn before it was read, so the next one is
            // awaited.
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
            return;
        }
        answer(buffer.data());
    }
}

void HungFuse::answer(const void* request) {
    const auto* in = static_cast<const fuse_in_header*>(request);
    const char* body = static_cast<const char*>(request) + sizeof(fuse_in_header);
    switch (in->opcode) {
        case FUSE_INIT: {
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = reinterpret_cast<const fuse_init_in*>(body)->max_readahead;
            out.max_write = 4096;
            return reply(device_, in->unique, 0, &out, sizeof out);
        }
        case FUSE_LOOKUP: {
            // The kernel sends the name with its terminating NUL, so strcmp can read it in place.
            if (in->nodeid != FUSE_ROOT_ID || std::strcmp(body, "hung") != 0)
                return reply(device_, in->unique, ENOENT);
            fuse_entry_out out{};
            out.nodeid = kFile;
            out.generation = 1;
            out.entry_valid = 3600;  // the name stays known; the attributes are never valid
            out.attr = attributes(kFile);
            return reply(device_, in->unique, 0, &out, sizeof out);
        }
        case FUSE_GETATTR: {
            if (in->nodeid == kFile) {  // never answered
                // The lock covers the count that waitQuestions() tests; returning without a reply
                // keeps the caller blocked.
                std::lock_guard lock(mutex_);
                ++questions_;
                asked_.notify_all();
                return;
            }
            fuse_attr_out out{};
            out.attr_valid = 3600;
            out.attr = attributes(in->nodeid);
            return reply(device_, in->unique, 0, &out, sizeof out);
        }
        case FUSE_OPEN: {
            fuse_open_out out{};
            out.fh = 1;
            return reply(device_, in->unique, 0, &out, sizeof out);
        }
        case FUSE_FLUSH:
        case FUSE_RELEASE:
            return reply(device_, in->unique, 0);
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return;  // no answer is expected
        // Reads of the file end here too, so it opens but yields no data.
        default:
            return reply(device_, in->unique, ENOSYS);
    }
}

}  // namespace corvtest
