/*
 * Cuts chunks at line feeds into events, carrying an unfinished line, or the fact that one is
 * being dropped, to the next call.
 */
#include "app/output_lines.h"

namespace corvane {

QList<WatchEvent> OutputLines::feed(const QByteArray& chunk) {
    QList<WatchEvent> events;
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = chunk.indexOf('\n', start);
        if (newline < 0) break;
        if (discarding_) {
            // This line feed ends the over-long line, whose remainder is skipped; decoding resumes
            // after it.
            discarding_ = false;
        } else {
            QByteArray line = tail_ + chunk.mid(start, newline - start);
            if (!line.isEmpty()) {
                if (auto event = decodeWatchEvent(line)) events << std::move(*event);
            }
        }
        tail_.clear();
        start = newline + 1;
    }
    if (!discarding_) tail_ += chunk.mid(start);
    if (tail_.size() > kMaxLine) {
        tail_.clear();
        discarding_ = true;
    }
    return events;
}

}  // namespace corvane
