#include "safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace common {

// O_PATH neither opens a FIFO for reading (which would block until a writer comes) nor
// touches a device; the type is checked on that handle, and only then is the very same
// file opened for reading, without blocking, so a lease held by another process makes it
// unreadable instead of stalling us.
int openRegularFile(const std::string& path) {
    const int handle = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (handle < 0) return -1;
    struct stat st {};
    int fd = -1;
    if (::fstat(handle, &st) == 0 && S_ISREG(st.st_mode)) {
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", handle);
        fd = ::open(procPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
    ::close(handle);
    return fd;
}

}  // namespace common
