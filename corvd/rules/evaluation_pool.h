#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fswatch/change_event.h"
#include "rules/finding.h"

namespace corvd {

/// A small pool of workers for the evaluations that may wait: reading a file's content,
/// asking the git helper, scanning open files. A slow file then delays only its own
/// finding, never a hook written meanwhile. Checks of different speed belong in pools of
/// their own (the watch run keeps one for content, one for context checks), since a
/// pool's workers take paths in the order they became ready.
///
/// Events of one path are evaluated one at a time, in order, and their outcomes emitted in
/// that order. While one is being evaluated, later events of the same path wait merged
/// into one (types united; a first event outranks a trailing one), since either is judged
/// on the file's content at that moment: the backlog holds at most one event per path.
///
/// `submit` is called by one thread; `emit` is called on the workers, at the same time for
/// different paths.
class EvaluationPool {
  public:
    using Evaluate = std::function<std::optional<finding>(const fswatch::ChangeEvent& event)>;
    using Emit = std::function<void(const fswatch::ChangeEvent& event, const std::optional<finding>& found)>;

    EvaluationPool(std::size_t workers, Evaluate evaluate, Emit emit);
    /// Evaluates what is still waiting, then stops the workers.
    ~EvaluationPool();
    EvaluationPool(const EvaluationPool&) = delete;
    EvaluationPool& operator=(const EvaluationPool&) = delete;

    /// Queues `event` for evaluation. Never blocks on an evaluation.
    void submit(fswatch::ChangeEvent event);

  private:
    struct PathWork {
        std::optional<fswatch::ChangeEvent> waiting;
        bool running = false;
    };

    void work();

    Evaluate evaluate_;
    Emit emit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> readyPaths_;  // have a waiting event and none running
    std::unordered_map<std::string, PathWork> paths_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace corvd
