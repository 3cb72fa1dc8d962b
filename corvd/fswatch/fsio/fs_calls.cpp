#include "fswatch/fsio/fs_calls.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "fswatch/change_event.h"
#include "fswatch/diagnostics.h"

namespace corvd::fswatch::fsio {

namespace {

// Each slow file system may hold one thread for good; past this many, further ones are
// skipped rather than given a thread each (a user can mount many FUSE file systems).
constexpr std::size_t kMostWorkers = 32;

}  // namespace

FsCalls::FsCalls(OnAnswerAgain onAnswerAgain, std::chrono::milliseconds limit)
    : onAnswerAgain_(std::move(onAnswerAgain)), limit_(limit) {}

FsCalls::~FsCalls() = default;

FsCalls::Fs FsCalls::holding(std::string_view path) const {
    for (const auto& [name, real] : aliases_) {
        if (path.starts_with(name) && (path.size() == name.size() || path[name.size()] == '/'))
            return mounts_.holding(real + std::string(path.substr(name.size())));
    }
    return mounts_.holding(path);
}

FsWorker* FsCalls::workerFor(const SlowMount& mount) {
    if (silent_.contains(mount.device)) return nullptr;
    auto it = workers_.find(mount.device);
    if (it != workers_.end()) return it->second.get();
    if (workers_.size() >= kMostWorkers) {
        if (!tooManyReported_) {
            tooManyReported_ = true;
            logDiagnostic(LogLevel::Warning,
                          "More than " + std::to_string(kMostWorkers) +
                              " FUSE or network file systems in the watched folders; corvd "
                              "skips " +
                              quote(mount.mountPoint) + " and those after it");
        }
        return nullptr;
    }
    return workers_.emplace(mount.device, std::make_unique<FsWorker>()).first->second.get();
}

void FsCalls::stoppedAnswering(const SlowMount& mount) {
    silent_.emplace(mount.device, Silent{mount.mountPoint, std::chrono::system_clock::now(), std::nullopt});
    logDiagnostic(LogLevel::Alert,
                  quote(mount.mountPoint) + " does not answer; corvd skips it until it does");
}

void FsCalls::probe(std::uint64_t device, Silent& silent) {
    FsWorker& worker = *workers_.at(device);
    // Sent once the stuck call has returned: until then the worker is still inside it.
    if (!worker.idle()) return;
    auto task = std::make_shared<std::packaged_task<bool()>>([path = silent.mountPoint] {
        struct statx sx {};
        return ::statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC | AT_NO_AUTOMOUNT, STATX_BASIC_STATS,
                       &sx) == 0;
    });
    silent.probe = task->get_future();
    worker.push([task] { (*task)(); });
}

void FsCalls::check() {
    mounts_.refreshIfChanged();
    std::vector<Silent> back;
    for (auto it = silent_.begin(); it != silent_.end();) {
        auto& [device, silent] = *it;
        if (device != kLinks && !mounts_.has(device) && workers_.at(device)->idle()) {
            // Unmounted: nothing left to skip or to watch again.
            workers_.erase(device);
            it = silent_.erase(it);
            continue;
        }
        if (!silent.probe) {
            probe(device, silent);
        } else if (silent.probe->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            // A probe that fails outright (gone, refused) still answered.
            silent.probe.reset();
            back.push_back(std::move(silent));
            it = silent_.erase(it);
            continue;
        }
        ++it;
    }
    for (const Silent& silent : back) {
        logDiagnostic(LogLevel::Alert, quote(silent.mountPoint) + " answers again; corvd watches it again");
        if (onAnswerAgain_) onAnswerAgain_(silent.mountPoint, silent.since);
    }
    // Idle workers of file systems no longer mounted.
    std::erase_if(workers_, [&](const auto& entry) {
        return entry.first != kLinks && !mounts_.has(entry.first) && !silent_.contains(entry.first) &&
               entry.second->idle();
    });
}

}  // namespace corvd::fswatch::fsio
