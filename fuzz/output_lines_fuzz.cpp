// Any bytes from corvd, cut into chunks anywhere: the application decodes exactly the
// events that the whole output's complete lines hold, whatever the cuts.

#include <cstdint>
#include <cstdlib>

#include "app/output_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const QByteArray all(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    // The reference: every complete line decoded on its own.
    QList<corvane::WatchEvent> expected;
    const qsizetype lastNewline = all.lastIndexOf('\n');
    if (lastNewline >= 0) {
        for (const QByteArray& line : all.left(lastNewline).split('\n')) {
            if (line.isEmpty()) continue;
            if (auto event = corvane::decodeWatchEvent(line)) expected << *event;
        }
    }
    // The same bytes fed in chunks whose length the first byte chooses.
    const qsizetype step = 1 + data[0] % 64;
    corvane::OutputLines lines;
    QList<corvane::WatchEvent> got;
    for (qsizetype at = 0; at < all.size(); at += step) got += lines.feed(all.mid(at, step));
    if (got != expected) std::abort();
    return 0;
}
