#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvd {

/// Whether one of this user's processes (other than this one) holds the file at `path`
/// open and `accept` says yes to its command name. The file is known by its device and
/// inode, so a link or another name of it counts too. Processes whose descriptors we may
/// not read are passed over; a missing file is "no". Any thread.
bool heldOpenBy(const std::string& path, const std::function<bool(std::string_view command)>& accept);

}  // namespace corvd
