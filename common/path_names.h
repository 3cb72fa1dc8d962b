#pragma once

// Names within absolute paths, taken apart as text: no file system call, no cleaning.

#include <string>
#include <string_view>

namespace common {

/// The folder holding `path`: "/" for an element of the root (and for a path without a
/// slash, which has no other answer among absolute paths).
inline std::string parentOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos || slash == 0 ? std::string("/")
                                                         : std::string(path.substr(0, slash));
}

/// The last element of `path`, trailing slashes aside: "/" for the root, "." for nothing.
inline std::string_view baseName(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace common
