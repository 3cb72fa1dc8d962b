/*
 * Holds half-finished directory moves in arrival order in one vector; departed appends, and take,
 * takeIf and unpaired remove what they return, so a move is handed out at most once.
 */
#include "fswatch/linux/move_pairer.h"

#include <algorithm>

namespace corvd::fswatch::linux_inotify {

std::optional<MovePairer::Move> MovePairer::take(std::uint32_t cookie) {
    return takeIf([cookie](const Move& m) { return m.cookie == cookie; });
}

std::optional<MovePairer::Move> MovePairer::takeIf(const std::function<bool(const Move&)>& match) {
    const auto it = std::find_if(moves_.begin(), moves_.end(), match);
    if (it == moves_.end()) return std::nullopt;
    Move move = std::move(*it);
    moves_.erase(it);
    return move;
}

std::vector<MovePairer::Move> MovePairer::unpaired(SteadyTime now, bool all) {
    std::vector<Move> out;
    std::erase_if(moves_, [&](Move& move) {
        // A move seen exactly 5 ms ago is already due, which matches the time nextDue gives, so a
        // caller waking then gets it.
        if (!all && now - move.seen < kPairing) return false;
        out.push_back(std::move(move));
        return true;
    });
    return out;
}

std::optional<MovePairer::SteadyTime> MovePairer::nextDue() const {
    if (moves_.empty()) return std::nullopt;
    return moves_.front().seen + kPairing;
}

}  // namespace corvd::fswatch::linux_inotify
