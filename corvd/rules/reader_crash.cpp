#include "rules/reader_crash.h"

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <utility>

namespace corvd {

namespace {

// The check and the one who reports its findings share a thread: the note needs no lock.
thread_local std::optional<std::string> lastCrash;

std::mutex reportedMutex;
std::set<std::string> reported;  // one finding per repository and run: a crafted object crashes every check

// The folder that holds a `.git` entry, from `dir` upwards; `dir` when none does. Only
// names are looked at: the repository's own bytes are what crashed the reader.
std::string repositoryTop(const std::string& dir) {
    for (std::string folder = dir; !folder.empty();) {
        struct stat st {};
        if (::lstat((folder == "/" ? folder + ".git" : folder + "/.git").c_str(), &st) == 0) return folder;
        if (folder == "/") break;
        const std::size_t slash = folder.rfind('/');
        folder = slash == 0 ? "/" : folder.substr(0, slash);
    }
    return dir;
}

}  // namespace

void noteGitReaderCrash(const std::string& dir) {
    const std::string top = repositoryTop(dir);
    std::lock_guard lock(reportedMutex);
    if (reported.insert(top).second) lastCrash = top;
}

std::optional<std::string> takeGitReaderCrash() {
    return std::exchange(lastCrash, std::nullopt);
}

}  // namespace corvd
