#pragma once

#include <QByteArray>
#include <QList>

#include "models/watch_event.h"

namespace corvane {

/// Splits the daemon's output into lines across chunks: the unfinished tail of a chunk is
/// kept and completed by the next one, so a line split between two reads is not lost.
/// Each complete line is decoded on its own; lines that do not decode are dropped.
class OutputLines {
public:
    /// The events of the lines that `chunk` completes, in order.
    QList<WatchEvent> feed(const QByteArray& chunk);

    /// Bytes kept for the next chunk.
    qsizetype pending() const { return tail_.size(); }

    /// A line longer than this is dropped as it arrives instead of growing without end.
    static constexpr qsizetype kMaxLine = 4 << 20;

private:
    QByteArray tail_;
    bool discarding_ = false;  // inside an over-long line, until its line feed
};

}  // namespace corvane
