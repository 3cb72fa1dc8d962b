/*
 * Collects a log's whole lines across rotations: poll drains the open descriptor, then compares
 * the inode behind the path with the one it holds and moves to the new file when they differ.
 */
#include "log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvtest {

LogFollower::~LogFollower() {
    if (fd_ >= 0) ::close(fd_);
}

void LogFollower::poll() {
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
    }
    drain();
    struct stat now {
    }, held{};
    if (::stat(path_.c_str(), &now) == 0 && ::fstat(fd_, &held) == 0 && now.st_ino != held.st_ino) {
        drain();  // nothing is written to a renamed file: its end is its end
        ::close(fd_);
        fd_ = -1;
        poll();
    }
}

void LogFollower::drain() {
    char buffer[4096];
    // A line split between two reads waits in partial_ for its newline: "ab" and then "c\n" give
    // the one line "abc".
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
        partial_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
            lines.push_back(partial_.substr(0, end));
            partial_.erase(0, end + 1);
        }
    }
}

}  // namespace corvtest
