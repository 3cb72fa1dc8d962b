#pragma once

#include <string_view>

namespace common {

/// Writes all of `bytes` to `fd`, again after EINTR and short writes. False when a write
/// fails (the reader is gone, say). Any thread.
bool writeAll(int fd, std::string_view bytes);

}  // namespace common
