#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvd::fswatch::linux_inotify {

/// Watched directories seen leaving by IN_MOVED_FROM, waiting for their IN_MOVED_TO. The
/// kernel queues the two halves of a rename back to back, so a half that finds no partner
/// within `kPairing` left the tree. Pure bookkeeping; the caller passes the time.
class MovePairer {
  public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kPairing{5};

    struct Move {
        std::uint32_t cookie = 0;
        std::uint32_t node = 0;  ///< the directory's node in the watch tree
        int wd = -1;             ///< its watch, to tell whether the node still is that directory
        SteadyTime seen{};
        std::uint32_t fromParent = 0;
        std::string fromName;
    };

    /// A directory left its place by the move `move`.
    void departed(Move move) { moves_.push_back(std::move(move)); }

    /// Takes out the waiting move with `cookie`, if there is one.
    std::optional<Move> take(std::uint32_t cookie);

    /// Takes out the first waiting move that `match` accepts, if there is one.
    std::optional<Move> takeIf(const std::function<bool(const Move&)>& match);

    /// Takes out the moves whose partner did not come by `now` (all of them with `all`).
    std::vector<Move> unpaired(SteadyTime now, bool all);

    /// When the oldest waiting move runs out of time, if one waits.
    std::optional<SteadyTime> nextDue() const;

    bool empty() const { return moves_.empty(); }

  private:
    std::vector<Move> moves_;  // oldest first
};

}  // namespace corvd::fswatch::linux_inotify
