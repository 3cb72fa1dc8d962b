/*
 * Gives a test a scratch directory that lasts as long as its TempDir object, and a helper that
 * writes a file in a single call. The constructor creates the directory and keeps its resolved
 * path, which the destructor walks to restore permissions before deleting the tree. Creation and
 * writing throw on failure, while cleanup discards its errors.
 */
#include "temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace corvtest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvtest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolved, so that paths reported by the watcher compare equal to ours.
    path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Restore permissions that a test took away so that everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so symlinks are left out lest a target outside the tree
        // change. Access returns before the increment descends.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    const ssize_t n = ::write(fd, content.data(), content.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(content.size())) throw std::runtime_error("short write to " + path);
}

}  // namespace corvtest
