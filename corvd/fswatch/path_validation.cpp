/*
 * Turns a path into an absolute, cleaned directory path or an error text. validateWatchPath asks
 * the file system, first with the path as given, then below the working directory, and hands the
 * one that exists to absolutePath. Cleaning works on the text alone, so symbolic links are not
 * resolved.
 */
#include "fswatch/path_validation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvd::fswatch {

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        // Cancels the name before it: "a/b/../c" gives "a/c". With no name left, a relative path
        // keeps the "..", as in "../x", and a rooted one drops it, so "/../x" gives "/x".
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

// A leading slash in the second path does not replace the base: "/a" and "/b" give "/a/b", the
// doubled slash going in the cleaning.
std::string joinPath(std::string_view base, std::string_view path) {
    std::string joined(base);
    joined += '/';
    joined += path;
    return cleanPath(joined);
}

namespace {

std::string workingDirectory() {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        // ERANGE means the buffer is too small, so it is doubled and tried again; any other error
        // gives an empty string, which callers take as failure.
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

ValidationError failure(std::string_view path, std::string_view reason) {
    std::string text = "watcher ValidateWatchPath ";
    text += path;
    text += ": ";
    text += reason;
    return {text};
}

}  // namespace

std::string absolutePath(std::string_view path) {
    if (!path.empty() && path.front() == '/') return cleanPath(path);
    const std::string cwd = workingDirectory();
    return cwd.empty() ? std::string() : joinPath(cwd, path);
}

std::variant<std::string, ValidationError> validateWatchPath(std::string_view path) {
    // A C path ends at its first NUL: what follows would be silently dropped.
    if (path.find('\0') != std::string_view::npos) {
        return failure(path, std::string("failed to stat path: ") + std::strerror(EINVAL));
    }
    std::string candidate(path);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) {
        // Only a missing path gets the second try; a refused one (EACCES), for example, is
        // reported at once.
        if (errno != ENOENT)
            return failure(path, std::string("failed to stat path: ") + std::strerror(errno));
        const std::string cwd = workingDirectory();
        candidate = cwd.empty() ? std::string() : joinPath(cwd, path);
        if (candidate.empty() || ::stat(candidate.c_str(), &st) != 0) {
            return failure(path, "path does not exist as provided or relative to working directory");
        }
    }
    if (!S_ISDIR(st.st_mode)) return failure(path, "path is not a directory");
    // A relative path found at the first try gets the working directory here; one found at the
    // second already has it and is only cleaned again.
    std::string absolute = absolutePath(candidate);
    if (absolute.empty()) return failure(path, std::string("failed to stat path: ") + std::strerror(errno));
    return absolute;
}

}  // namespace corvd::fswatch
