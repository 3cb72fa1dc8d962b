/*
 * Hands a check to a detached thread and waits a limited time on a record both sides share, whose
 * mutex settles whether answer or timeout came first.
 */
#include "rules/bounded_check.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace corvd {

namespace {

std::atomic<int> overdue{0};

// Shared by the caller and the check's thread: either may be the last to let go.
struct BoundedRun {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<bool> answer;
    bool abandoned = false;
};

}  // namespace

std::optional<bool> runBounded(std::function<bool()> check, std::chrono::milliseconds limit) {
    if (overdue.load() >= kMaxOverdueChecks) return std::nullopt;
    auto run = std::make_shared<BoundedRun>();
    try {
        std::thread([run, check = std::move(check)] {
            const bool answer = check();
            std::lock_guard lock(run->mutex);
            run->answer = answer;
            // Only a run the caller counted as overdue gives its slot back; one answered in time
            // was never counted.
            if (run->abandoned) --overdue;
            run->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(run->mutex);
    if (run->answered.wait_for(lock, limit, [&] { return run->answer.has_value(); })) return run->answer;
    // Still under the lock, so a late answer sees the flag and undoes the increment.
    run->abandoned = true;
    ++overdue;
    return std::nullopt;
}

}  // namespace corvd
