#include "locate.h"

#include <fcntl.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "path_names.h"

namespace gitprobe {

namespace {

using common::parentOf;

std::string join(const std::string& dir, std::string_view name) {
    return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

// The physical path, as git sees a directory after changing into it.
std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return {};
    return buffer;
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// git's test for a git directory: a HEAD that reads as a ref or an object id, beside
// objects/ and refs/. HEAD is read without blocking and only as a regular file.
bool looksLikeGitDirectory(const std::string& dir) {
    if (!isDirectory(join(dir, "objects")) || !isDirectory(join(dir, "refs"))) return false;
    const std::string head = join(dir, "HEAD");
    struct stat st {};
    if (::lstat(head.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
    if (!S_ISREG(st.st_mode)) return false;
    const int fd = ::open(head.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    const std::string_view content(text, static_cast<std::size_t>(n));
    if (content.starts_with("ref: refs/")) return true;
    std::size_t hex = 0;
    while (hex < content.size() && std::isxdigit(static_cast<unsigned char>(content[hex]))) ++hex;
    return hex == 40 || hex == 64;
}

bool insideAGitDirectory(const std::string& dir) {
    return dir.ends_with("/.git") || dir.find("/.git/") != std::string::npos;
}

// The gitdir of a linked work tree names the `.git` file that points at it.
bool linkedWorkTreeClaims(git_repository* repository, const std::string& dotGit) {
    if (!git_repository_is_worktree(repository)) return false;
    const std::string link = join(withoutTrailingSlash(git_repository_path(repository)), "gitdir");
    const int fd = ::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char text[PATH_MAX + 2] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    std::string named(text, static_cast<std::size_t>(n));
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.pop_back();
    return realPath(named) == realPath(dotGit);
}

// Whether the repository whose `.git` entry sits in `top` has `top` as its work tree.
// A `.git` file or link points at a git directory elsewhere: that directory must name
// `top` back (core.worktree for a submodule, the gitdir file of a linked work tree), or
// anyone could lend a work tree another repository's history.
bool workTreeIsExactly(git_repository* repository, const std::string& top, bool dotGitIsPlainDirectory) {
    if (git_repository_is_bare(repository)) return false;
    const char* workdir = git_repository_workdir(repository);
    if (workdir == nullptr || realPath(workdir) != top) return false;
    if (dotGitIsPlainDirectory) return realPath(git_repository_path(repository)) == join(top, ".git");
    if (linkedWorkTreeClaims(repository, join(top, ".git"))) return true;
    git_config* config = nullptr;
    if (git_repository_config_snapshot(&config, repository) != 0) return false;
    git_config_entry* entry = nullptr;
    const bool claimed = git_config_get_entry(&entry, config, "core.worktree") == 0;
    git_config_entry_free(entry);
    git_config_free(config);
    return claimed;  // and it resolved to `top`, as the work-tree check above showed
}

bool borrowsObjects(git_repository* repository) {
    struct stat st {};
    return ::lstat((std::string(git_repository_commondir(repository)) + "objects/info/alternates").c_str(),
                   &st) == 0;
}

// Objects come from the repository's own object folder only: `objects/info/alternates`
// may name any folder of the user, and would let one repository show another's content as
// its own. A repository that borrows its objects (a clone made with --shared or
// --reference) then has none to show, which is said rather than papered over.
bool useOwnObjectsOnly(git_repository* repository) {
    const std::string objects = std::string(git_repository_commondir(repository)) + "objects";
    git_odb* odb = nullptr;
    if (git_odb_new(&odb) != 0) return false;
    const auto add = [odb](git_odb_backend* backend, int priority) {
        if (backend == nullptr) return false;
        if (git_odb_add_backend(odb, backend, priority) == 0) return true;
        backend->free(backend);
        return false;
    };
    // The priorities libgit2 gives its own loose and packed backends.
    git_odb_backend* loose = nullptr;
    git_odb_backend* packed = nullptr;
    const bool made = git_odb_backend_loose(&loose, objects.c_str(), -1, 0, 0, 0) == 0 && add(loose, 1) &&
                      git_odb_backend_pack(&packed, objects.c_str()) == 0 && add(packed, 2) &&
                      git_repository_set_odb(repository, odb) == 0;
    git_odb_free(odb);
    return made;
}

}  // namespace

std::string libgit2Error(const char* what) {
    const git_error* error = git_error_last();
    return std::string(what) + ": " +
           (error != nullptr && error->message != nullptr ? error->message : "unknown error");
}

Location locate(const std::string& path) {
    Location location;
    const std::string start = realPath(parentOf(path));
    if (start.empty()) {
        location.why = "the file's folder does not exist";
        return location;
    }
    const std::string name = path.substr(path.rfind('/') + 1);
    struct stat startStat {};
    if (::stat(start.c_str(), &startStat) != 0) return location;
    for (std::string dir = start;; dir = parentOf(dir)) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || st.st_dev != startStat.st_dev) return location;
        const std::string dotGit = join(dir, ".git");
        struct stat entry {};
        const bool hasDotGit = ::lstat(dotGit.c_str(), &entry) == 0;
        const bool plainDirectory = hasDotGit && S_ISDIR(entry.st_mode);
        // git passes over a .git folder that is no repository and looks further up.
        if (hasDotGit && !(plainDirectory && !looksLikeGitDirectory(dotGit))) {
            git_repository* opened = nullptr;
            const int opening =
                git_repository_open_ext(&opened, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
            // libgit2 1.5 may report the owner check as a missing safe.directory setting.
            if (opening == GIT_EOWNER || (opening != 0 && entry.st_uid != ::geteuid())) {
                // Another user's repository could configure anything: git refuses it too.
                location.why = "the repository at " + dir + " belongs to another user";
                return location;
            }
            if (opening != 0) {
                location.why = libgit2Error("cannot open the repository");
                return location;
            }
            Repository repository(opened);
            if (!workTreeIsExactly(repository.get(), dir, plainDirectory)) {
                location.place = Place::outside;
                return location;
            }
            location.borrowsObjects = borrowsObjects(repository.get());
            if (!useOwnObjectsOnly(repository.get())) {
                location.why = libgit2Error("cannot read the repository's objects");
                return location;
            }
            location.place = Place::workTree;
            location.repository = std::move(repository);
            location.relative =
                (dir == start ? std::string() : start.substr(dir == "/" ? 1 : dir.size() + 1) + "/") + name;
            return location;
        }
        if (looksLikeGitDirectory(dir)) {
            location.place = insideAGitDirectory(dir) ? Place::gitDirectory : Place::outside;
            return location;
        }
        if (dir == "/") return location;
    }
}

}  // namespace gitprobe
