#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvd::fswatch::fsio {

/// One thread that makes the calls into one file system, in order. A call that hangs in
/// the kernel keeps this thread with it; the caller stops waiting and stops sending calls,
/// so a hung file system holds one thread at most.
class FsWorker {
  public:
    FsWorker();
    /// Stops the thread: joined when idle, let go when stuck in a call (it ends with the
    /// process, or when the call returns, touching nothing but its own shared state).
    ~FsWorker();
    FsWorker(const FsWorker&) = delete;
    FsWorker& operator=(const FsWorker&) = delete;

    /// Queues `task`; it must own everything it touches. Any thread.
    void push(std::function<void()> task);
    /// Whether nothing is running or waiting. Any thread.
    bool idle() const;

  private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool busy = false;
        bool stop = false;
    };
    static void loop(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::jthread thread_;
};

}  // namespace corvd::fswatch::fsio
