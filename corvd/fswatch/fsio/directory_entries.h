#pragma once

#include <dirent.h>

#include <string_view>

namespace corvd::fswatch::fsio {

/// Calls `visit(const dirent64&)` for each entry of the directory open as `fd` but "." and
/// "..", reading from the descriptor's current position to the end.
template <typename Visit>
void forEachEntry(int fd, Visit&& visit) {
    alignas(dirent64) char buffer[32 * 1024];
    for (;;) {
        const ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            visit(*entry);
        }
    }
}

}  // namespace corvd::fswatch::fsio
