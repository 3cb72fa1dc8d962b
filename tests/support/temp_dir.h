#pragma once

#include <filesystem>
#include <string>

namespace corvtest {

/// A fresh directory under the system temp folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// `relative` below the directory, as a string.
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

private:
    std::filesystem::path path_;
};

/// Writes `content` to `path` (created or truncated) with one open-write-close.
void writeFile(const std::string& path, const std::string& content = "x\n");

}  // namespace corvtest
