/*
 * Spreads events over worker threads while keeping those of one path in order. Submitting stores
 * an event in its path's entry and queues the path; a worker takes it, evaluates and emits without
 * the lock, then requeues the path or erases its entry. One mutex guards queue, entries and stop
 * flag.
 */
#include "rules/evaluation_pool.h"

#include <algorithm>

namespace corvd {

using fswatch::ChangeEvent;

EvaluationPool::EvaluationPool(std::size_t workers, Evaluate evaluate, Emit emit)
    : evaluate_(std::move(evaluate)), emit_(std::move(emit)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i)
        workers_.emplace_back([this] { work(); });
}

EvaluationPool::~EvaluationPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void EvaluationPool::submit(ChangeEvent event) {
    {
        std::lock_guard lock(mutex_);
        PathWork& path = paths_[event.path];
        if (path.waiting) {
            ChangeEvent& merged = *path.waiting;
            for (std::uint32_t code : event.types) {
                if (std::find(merged.types.begin(), merged.types.end(), code) == merged.types.end())
                    merged.types.push_back(code);
            }
            // A first event is written whatever came before; a trailing one only if it says more.
            merged.trailing = merged.trailing && event.trailing;
            merged.time = event.time;
            return;
        }
        // A running path stays out of the queue, as its worker requeues it afterwards; queuing it
        // here could let two workers evaluate it at once.
        if (!path.running) readyPaths_.push_back(event.path);
        path.waiting = std::move(event);
    }
    ready_.notify_one();
}

void EvaluationPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !readyPaths_.empty(); });
        if (readyPaths_.empty()) return;  // stopping, and nothing is left
        const std::string path = std::move(readyPaths_.front());
        readyPaths_.pop_front();
        PathWork& work = paths_[path];
        ChangeEvent event = std::move(*work.waiting);
        // Emptied before unlocking, so an event arriving during the evaluation is stored anew, not
        // merged into the one already taken.
        work.waiting.reset();
        work.running = true;
        lock.unlock();

        emit_(event, evaluate_(event));

        lock.lock();
        PathWork& after = paths_[path];
        after.running = false;
        if (after.waiting) {
            // Joins the back, so a path that keeps changing cannot starve the others.
            readyPaths_.push_back(path);
            ready_.notify_one();
        } else {
            paths_.erase(path);
        }
    }
}

}  // namespace corvd
