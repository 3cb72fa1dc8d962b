#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvd::fswatch::linux_inotify {

/// One record of an inotify read buffer. `name` points into the buffer and is empty for
/// events about the watched directory itself.
struct InotifyRecord {
    int wd = -1;
    std::uint32_t mask = 0;
    std::uint32_t cookie = 0;
    std::string_view name;
};

/// Splits a buffer returned by read(2) on an inotify descriptor into records, in order.
/// A truncated trailing record (which the kernel never produces) is dropped. Pure.
std::vector<InotifyRecord> decodeInotifyBuffer(const char* data, std::size_t size);

}  // namespace corvd::fswatch::linux_inotify
