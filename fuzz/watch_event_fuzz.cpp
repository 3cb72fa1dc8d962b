// Any bytes as a line of corvd's output: decoding either fails or yields the line's values.

#include <cstdint>

#include "models/watch_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto event = corvane::decodeWatchEvent(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (event) {
        // A decoded event carries text only; touching it must be safe.
        volatile qsizetype total = event->path.size() + event->rule.size() + event->severity.size() + event->types.size();
        (void)total;
    }
    return 0;
}
