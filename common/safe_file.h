#pragma once

#include <string>

namespace common {

/// Opens `path` for reading when it is a regular file (a symlink to one is followed),
/// without blocking: a FIFO, device, socket or directory is never opened for reading, and
/// a lease held by another process makes the file unreadable instead of stalling us.
/// Returns a close-on-exec descriptor the caller closes, or -1. Any thread.
int openRegularFile(const std::string& path);

}  // namespace common
