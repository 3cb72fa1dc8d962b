#include "protocol/finding.h"

#include <unistd.h>

#include "io.h"
#include "util/utf8.h"

namespace corvd {

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8SequenceLength(text, i);
            if (len == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD for each byte that is not valid UTF-8
                ++i;
            } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
                // U+2028 and U+2029 end lines in JavaScript.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 3;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '<':
            case '>':
            case '&':
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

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
