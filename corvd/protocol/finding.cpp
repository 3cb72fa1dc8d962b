#include "protocol/finding.h"

#include <unistd.h>

#include "io.h"

namespace corvd {

std::string encodeFindingLine(const finding& f) {
    std::string line = "{\"path\":";
    appendJsonString(line, f.Path);
    line += ",\"types\":[";
    for (std::size_t i = 0; i < f.Types.size(); ++i) {
        if (i > 0) line += ',';
        appendJsonString(line, f.Types[i]);
    }
    line += "],\"rule\":";
    appendJsonString(line, f.Rule);
    line += ",\"severity\":";
    appendJsonString(line, severityName(f.Severity));
    if (f.Replaced) line += ",\"replaced\":true";
    line += "}\n";
    return line;
}

void writeOutputLine(const std::string& line) {
    // One write for the whole line: lines of two runs alive at once never mix. A pipe takes
    // writes of up to PIPE_BUF atomically; a longer line is finished with further writes.
    // Any failure other than a closed reader is ignored.
    common::writeAll(STDOUT_FILENO, line);
}

}  // namespace corvd
