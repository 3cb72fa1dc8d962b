#include "fswatch/fsio/fs_worker.h"

namespace corvd::fswatch::fsio {

FsWorker::FsWorker() : shared_(std::make_shared<Shared>()) {
    // The thread holds the shared state itself, so that it may outlive this object.
    thread_ = std::jthread([shared = shared_] { loop(shared); });
}

FsWorker::~FsWorker() {
    bool stuck = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        shared_->tasks.clear();
        stuck = shared_->busy;
    }
    shared_->wake.notify_all();
    if (stuck) thread_.detach();  // joining would wait for a file system that does not answer
}

void FsWorker::push(std::function<void()> task) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->tasks.push_back(std::move(task));
    }
    shared_->wake.notify_one();
}

bool FsWorker::idle() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->busy && shared_->tasks.empty();
}

void FsWorker::loop(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->stop || !shared->tasks.empty(); });
        if (shared->stop) return;
        std::function<void()> task = std::move(shared->tasks.front());
        shared->tasks.pop_front();
        shared->busy = true;
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        shared->busy = false;
    }
}

}  // namespace corvd::fswatch::fsio
