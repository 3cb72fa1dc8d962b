/*
 * Walks the read buffer one variable-length record at a time; the names are views into that
 * buffer, so it must outlive the result.
 */
#include "fswatch/linux/inotify_decoder.h"

#include <sys/inotify.h>

#include <cstring>

namespace corvd::fswatch::linux_inotify {

std::vector<InotifyRecord> decodeInotifyBuffer(const char* data, std::size_t size) {
    std::vector<InotifyRecord> records;
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size) {
        inotify_event header;
        std::memcpy(&header, data + offset, sizeof header);  // the buffer need not be aligned
        // `len` counts the padding too, so this is the full step to the next header: 16 + 16 = 32.
        const std::size_t total = sizeof(inotify_event) + header.len;
        if (offset + total > size) break;
        InotifyRecord record{header.wd, header.mask, header.cookie, {}};
        if (header.len > 0) {
            // The name is padded with NULs up to `len`.
            const char* name = data + offset + sizeof(inotify_event);
            // Bounded by `len`, the scan stays inside this record even if no NUL follows.
            record.name = std::string_view(name, strnlen(name, header.len));
        }
        records.push_back(record);
        offset += total;
    }
    return records;
}

}  // namespace corvd::fswatch::linux_inotify
