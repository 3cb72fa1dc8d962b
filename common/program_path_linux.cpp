/*
 * Swaps the last element of the link /proc/self/exe for the given name: /opt/a/corvd and "helper"
 * give /opt/a/helper, if it may be executed.
 */
#include <unistd.h>

#include <climits>

#include "program_path.h"

namespace common {

std::string besideThisProgram(std::string_view name) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<std::size_t>(n));
    path.erase(path.rfind('/') + 1);
    path += name;
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

}  // namespace common
