/*
 * Checks the order and completeness of what EvaluationPool reports, above all when one path is
 * slow. PoolHarness gives the pool an evaluator that blocks on /slow and a recorder that turns
 * each outcome into text; the test thread and the workers meet on one mutex and one condition
 * variable. The first test submits events, waits for a count of outcomes, releases the slow path
 * and compares the list. The second uses a pool of its own to show that its destructor drains what
 * is waiting.
 */
#include "rules/evaluation_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace corvd {
namespace {

using namespace std::chrono_literals;
using fswatch::ChangeEvent;

// Evaluations of "/slow" wait until released; every outcome is recorded as "path:types".
class PoolHarness {
  public:
    PoolHarness()
        : pool_(
              2, [this](const ChangeEvent& e) { return evaluate(e); },
              [this](const ChangeEvent& e, const std::optional<finding>&) { record(e); }) {}

    void submit(const std::string& path, std::uint32_t type, bool trailing = false) {
        pool_.submit(ChangeEvent{path, {type}, std::chrono::system_clock::now(), trailing});
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return emitted_.size() >= count; });
    }
    std::vector<std::string> emitted() {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    bool slowStarted() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return slowRunning_; });
    }

  private:
    std::optional<finding> evaluate(const ChangeEvent& e) {
        std::unique_lock lock(mutex_);
        if (e.path == "/slow") {
            slowRunning_ = true;
            changed_.notify_all();
            // The wait gives up the mutex, so the other worker can record its outcomes while this
            // one is held.
            changed_.wait(lock, [&] { return released_; });
        }
        return std::nullopt;
    }
    void record(const ChangeEvent& e) {
        std::lock_guard lock(mutex_);
        std::string text = e.path + ":";
        // Types are written without a separator, so 3 and 5 give 35.
        for (auto t : e.types) text += std::to_string(t);
        if (e.trailing) text += "+";
        emitted_.push_back(text);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    bool slowRunning_ = false;
    std::vector<std::string> emitted_;

  public:
    EvaluationPool pool_;  // last: its workers stop before the members above go
};

TEST(EvaluationPoolTest, SlowPathDelaysOnlyItselfAndKeepsItsOrder) {
    PoolHarness pool;
    pool.submit("/slow", 1);
    // Until a worker has taken the first event, those submitted next could be merged with it.
    ASSERT_TRUE(pool.slowStarted());
    pool.submit("/slow", 3, true);  // wait, merged into one
    pool.submit("/slow", 5);
    pool.submit("/fast", 3);
    ASSERT_TRUE(pool.waitFor(1));
    // One of the two workers is held by /slow, so this outcome comes from the other.
    EXPECT_EQ(pool.emitted(), std::vector<std::string>{"/fast:3"});
    pool.release();
    ASSERT_TRUE(pool.waitFor(3));
    // The first event of /slow, then the two that waited, as one first event.
    EXPECT_EQ(pool.emitted(), (std::vector<std::string>{"/fast:3", "/slow:1", "/slow:35"}));
}

TEST(EvaluationPoolTest, WaitingEventsAreEvaluatedBeforeThePoolStops) {
    std::vector<std::string> seen;
    std::mutex mutex;
    {
        EvaluationPool pool(
            1, [](const ChangeEvent&) { return std::optional<finding>(); },
            [&](const ChangeEvent& e, const std::optional<finding>&) {
                std::lock_guard lock(mutex);
                seen.push_back(e.path);
            });
        for (int i = 0; i < 50; ++i) pool.submit(ChangeEvent{"/p" + std::to_string(i), {3}, {}});
    }
    // The pool is gone by now and its workers with it, so seen is read without the mutex.
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace corvd
