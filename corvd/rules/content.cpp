#include "rules/content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "safe_file.h"
#include "unique_fd.h"

namespace corvd {

void Content::scan(const std::function<bool(std::string_view, bool)>& consume) const {
    cut_ = false;
    common::UniqueFd fd(common::openRegularFile(path_));
    if (fd.get() < 0) return;
    // Small files are the rule: size the buffer to the file, up to one chunk.
    struct stat st {};
    const std::size_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : kChunkSize;
    const std::size_t capacity = std::clamp<std::size_t>(size, 4096, kChunkSize);
    std::unique_ptr<char[]> buffer(new char[capacity]);
    off_t offset = 0;
    bool regionStart = true;
    std::uint64_t read = 0;
    const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
    for (;;) {
        // Jump over holes: a 50 GB sparse file with a few written blocks reads in a moment.
        off_t data = ::lseek(fd.get(), offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) return;  // no data after `offset`
            data = offset;               // no SEEK_DATA here: read straight on
        }
        if (data != offset) {
            offset = data;
            regionStart = true;
        }
        off_t hole = ::lseek(fd.get(), offset, SEEK_HOLE);
        if (hole <= offset) hole = offset + static_cast<off_t>(kChunkSize);
        while (offset < hole) {
            // /proc files claim no size and never end; a slow file system never finishes.
            if (read >= kByteCap || std::chrono::steady_clock::now() >= deadline) {
                cut_ = true;
                return;
            }
            const auto want =
                static_cast<std::size_t>(std::min<off_t>(hole - offset, static_cast<off_t>(capacity)));
            const ssize_t n = ::pread(fd.get(), buffer.get(), want, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // end of file, or unreadable from here on
            offset += n;
            read += static_cast<std::uint64_t>(n);
            if (!consume(std::string_view(buffer.get(), static_cast<std::size_t>(n)), regionStart)) return;
            regionStart = false;
        }
    }
}

bool Content::containsAny(std::span<const std::string_view> patterns) const {
    std::size_t longest = 0;
    for (auto p : patterns) longest = std::max(longest, p.size());
    if (longest == 0) return false;
    // The tail of the previous piece is kept so that a pattern split across two pieces is
    // still found; it is dropped at a hole, where the bytes are not adjacent.
    std::string window;
    bool found = false;
    scan([&](std::string_view piece, bool regionStart) {
        if (regionStart) window.clear();
        window.append(piece);
        for (auto p : patterns) {
            // memmem is linear: a file of one repeated character cannot make it crawl.
            if (::memmem(window.data(), window.size(), p.data(), p.size()) != nullptr) {
                found = true;
                return false;
            }
        }
        window.erase(0, window.size() - std::min(window.size(), longest - 1));
        return true;
    });
    return found || cut_;
}

ContentPredicate containsAnyOf(std::initializer_list<std::string_view> patterns) {
    return [kept = std::vector<std::string_view>(patterns)](const Content& content) {
        return content.containsAny(kept);
    };
}

}  // namespace corvd
