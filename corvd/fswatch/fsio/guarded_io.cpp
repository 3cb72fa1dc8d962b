/*
 * Packs each system call into a lambda that owns copies of what it uses and hands it to
 * `FsCalls::run`, whose empty result means no answer. Descriptors are duplicated before the
 * hand-over and results come back by value. For a symbolic link, `statOn` goes on to
 * `statTargetOn`, so one stat may wait twice, on two workers.
 */
#include "fswatch/fsio/guarded_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace corvd::fswatch::fsio {

namespace {

// A copy of `fd` that the worker owns: the caller may close its own meanwhile, and the
// number be reused, while a stuck call still holds this one.
std::shared_ptr<common::UniqueFd> ownCopy(int fd) {
    return std::make_shared<common::UniqueFd>(fd == AT_FDCWD ? AT_FDCWD : ::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

struct Opened {
    std::shared_ptr<common::UniqueFd> fd;  // shared: a future's value must be copyable for packaged_task
    // errno belongs to one thread, so the worker's value travels back in the result.
    int error = 0;
};

}  // namespace

common::UniqueFd openOn(FsCalls& calls, FsCalls::Fs fs, int dirFd, const std::string& name, int flags) {
    if (!fs) return common::UniqueFd(::openat(dirFd, name.c_str(), flags));
    const std::shared_ptr<common::UniqueFd> dir = ownCopy(dirFd);
    if (dirFd != AT_FDCWD && !dir->valid()) return common::UniqueFd();
    // When the open succeeds only after the time-out, nobody takes the result, and the descriptor
    // closes with its last shared owner.
    auto opened = calls.run(fs, [dir, name, flags] {
        Opened out{std::make_shared<common::UniqueFd>(::openat(dir->get(), name.c_str(), flags)), 0};
        out.error = errno;
        return out;
    });
    // Not dup'ed back: the worker's descriptor becomes the caller's.
    if (!opened) {
        errno = ETIMEDOUT;
        return common::UniqueFd();
    }
    errno = opened->error;
    return std::move(*opened->fd);
}

std::optional<std::optional<EntryStat>> statOn(FsCalls& calls, FsCalls::Fs fs, int dirFd,
                                               const std::string& name, const std::string& path) {
    std::optional<std::optional<EntryStat>> out;
    if (!fs) {
        // The target is left out here, since it may lie on another file system, whose hang would
        // then count against `fs`.
        out = statEntry(dirFd, name.c_str(), false);
    } else {
        const std::shared_ptr<common::UniqueFd> dir = ownCopy(dirFd);
        out = calls.run(fs, [dir, name] { return statEntry(dir->get(), name.c_str(), false); });
    }
    // A gone entry is an answer and passes through; a link whose target does not answer makes the
    // whole result nothing, so no half-filled entry gets out.
    if (out && *out && (*out)->state.isLink() && !statTargetOn(calls, **out, dirFd, name, path))
        return std::nullopt;
    return out;
}

bool statTargetOn(FsCalls& calls, EntryStat& entry, int dirFd, const std::string& name,
                  const std::string& path) {
    const std::shared_ptr<common::UniqueFd> dir = ownCopy(dirFd);
    // The worker fills a copy, as a late call must not write into the caller's `entry`, which
    // stays unchanged on false.
    const auto target = calls.run(calls.linkResolver(path), [dir, name, link = entry] {
        EntryStat out = link;
        statTarget(out, dir->get(), name.c_str());
        return out;
    });
    if (target) entry = *target;
    return target.has_value();
}

std::optional<std::vector<std::optional<EntryStat>>> statAllOn(FsCalls& calls, FsCalls::Fs fs,
                                                               const std::string& folder,
                                                               std::vector<std::string> names) {
    return calls.run(fs, [folder, names = std::move(names)] {
        // Opened inside the call because this open can hang too.
        const common::UniqueFd dir(
            ::open(folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::vector<std::optional<EntryStat>> out;
        out.reserve(names.size());
        // Results keep the order of `names`: three names in a folder that cannot be opened give
        // three empty entries, not an empty result.
        for (const std::string& name : names)
            out.push_back(dir.valid() ? statEntry(dir.get(), name.c_str()) : std::nullopt);
        return out;
    });
}

std::optional<bool> existsOn(FsCalls& calls, const std::string& path) {
    return calls.run(calls.at(path), [path] {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    });
}

}  // namespace corvd::fswatch::fsio
