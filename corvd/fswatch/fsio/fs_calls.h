#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fswatch/fsio/fs_worker.h"
#include "fswatch/fsio/mount_table.h"

namespace corvd::fswatch::fsio {

/// Calls into the watched trees that may hang (stat, open, listing, readlink on FUSE or a
/// network file system) made with a time limit, so that one file system that stops
/// answering costs only its own checks. Calls on local file systems run inline, at no cost.
///
/// A file system whose call outlives the limit is named once on standard error and skipped
/// until a probe, sent once its stuck call has returned, answers. Each slow file system has
/// one worker thread, made when first needed, and all symbolic links share one more: a
/// hung file system holds its own thread and no other, since nothing more is sent to a
/// worker that did not answer but the probe, and that only once it is free again. At most
/// 32 workers in all (see `kMostWorkers`). Watcher thread only.
class FsCalls {
  public:
    /// The slow file system holding a path; nullptr for a local one.
    using Fs = const SlowMount*;

    /// Told, from `check`, of a file system that answers again: its mount point and since
    /// when it did not, so that what was skipped is looked at anew.
    using OnAnswerAgain = std::function<void(const std::string&, std::chrono::system_clock::time_point)>;

    /// Reads the mount table; no thread is started until a slow file system is asked.
    explicit FsCalls(OnAnswerAgain onAnswerAgain, std::chrono::milliseconds limit = std::chrono::seconds(2));
    ~FsCalls();

    /// Reads the mount table again when it changed and probes the file systems that do not
    /// answer. Cheap when nothing is wrong: one poll.
    void check();

    /// The file system holding `path`, as far as paths and the roots' aliases tell. One
    /// test when no slow file system is mounted anywhere.
    Fs at(std::string_view path) const { return mounts_.empty() ? nullptr : holding(path); }

    /// Paths below `name` (a root named through symbolic links) lie below `real`.
    void alias(std::string name, std::string real) {
        aliases_.emplace_back(std::move(name), std::move(real));
    }

    /// Where the resolution of the symbolic link `link` runs: one worker for all links, as
    /// a link may lead through others onto any file system. Named after `link` when it hangs.
    Fs linkResolver(const std::string& link) {
        if (mounts_.empty()) return nullptr;  // no slow file system to lead onto
        links_.mountPoint = link;
        return &links_;
    }

    /// Whether a file system does not answer: `check` then wants calling about once a second.
    bool probing() const { return !silent_.empty(); }

    /// How long callers waited on workers in all: time spent waiting, not working.
    std::chrono::nanoseconds waited() const { return waited_; }

    /// Whether calls on `fs` are made now.
    bool answering(Fs fs) const { return !fs || !silent_.contains(fs->device); }

    /// `call()` made on `fs`: inline when local, else on its worker with the time limit.
    /// Nothing when the file system does not answer, now or within the limit. `call` must
    /// own what it touches (descriptors dup'ed, paths copied): after a time-out it may
    /// still run, long after the caller went on.
    template <typename F>
    std::optional<std::invoke_result_t<F>> run(Fs fs, F call) {
        using R = std::invoke_result_t<F>;
        if (!fs) return call();
        FsWorker* worker = workerFor(*fs);
        if (!worker) return std::nullopt;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(call));
        std::future<R> result = task->get_future();
        worker->push([task] { (*task)(); });
        const auto started = std::chrono::steady_clock::now();
        const bool answered = result.wait_for(limit_) == std::future_status::ready;
        waited_ += std::chrono::steady_clock::now() - started;
        if (answered) return result.get();
        stoppedAnswering(*fs);
        return std::nullopt;
    }

  private:
    static constexpr std::uint64_t kLinks = ~std::uint64_t{0};  // no real device number
    struct Silent {
        std::string mountPoint;
        std::chrono::system_clock::time_point since;
        std::optional<std::future<bool>> probe;
    };
    Fs holding(std::string_view path) const;
    FsWorker* workerFor(const SlowMount& mount);
    void stoppedAnswering(const SlowMount& mount);
    void probe(std::uint64_t device, Silent& silent);

    OnAnswerAgain onAnswerAgain_;
    std::chrono::milliseconds limit_;
    MountTable mounts_;
    std::unordered_map<std::uint64_t, std::unique_ptr<FsWorker>> workers_;
    std::unordered_map<std::uint64_t, Silent> silent_;  // file systems that do not answer
    SlowMount links_{{}, kLinks};
    std::vector<std::pair<std::string, std::string>> aliases_;
    std::chrono::nanoseconds waited_{0};
    bool tooManyReported_ = false;
};

}  // namespace corvd::fswatch::fsio
