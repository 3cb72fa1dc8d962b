#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace corvd {

/// How many checks `runBounded` has given up on may still be running at once; while that
/// many are, it refuses new ones, so a file system that never answers costs a few threads
/// and no more.
inline constexpr int kMaxOverdueChecks = 4;

/// Runs `check` on a thread of its own and waits up to `limit` for its answer. Nothing when
/// it has not answered by then (it runs on, detached, and its answer is dropped: a hung
/// file system holds that thread, not the caller), when `kMaxOverdueChecks` earlier checks
/// are still overdue, or when no thread could be started. `check` must own what it uses.
/// Any thread.
std::optional<bool> runBounded(std::function<bool()> check, std::chrono::milliseconds limit);

}  // namespace corvd
