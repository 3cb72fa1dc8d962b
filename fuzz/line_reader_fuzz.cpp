// Any bytes on corvd's standard input: the line reader never returns a line with a line
// feed or longer than the limit, and always comes to an end.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "protocol/control_loop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("stdin", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::lseek(fd, 0, SEEK_SET);
    corvd::LineReader reader(fd);
    std::size_t lines = 0;
    while (auto line = reader.next()) {
        if (line->find('\n') != std::string::npos) std::abort();
        if (line->size() > corvd::LineReader::kMaxLine) std::abort();
        if (++lines > size + 1) std::abort();  // every line consumes at least its line feed
    }
    ::close(fd);
    return 0;
}
