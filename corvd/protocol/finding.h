#pragma once

#include <string>
#include <string_view>

#include "rules/finding.h"
#include "text_escape.h"

namespace corvd {

/// The finding line: compact JSON with the keys "path", "types", "rule", "severity" in that
/// order, and "replaced": true after them when `Replaced`, then a line feed. "<", ">", "&", U+2028 and U+2029
/// are escaped, and every byte that is not part of valid UTF-8 becomes U+FFFD, so the line is always valid
/// JSON.
std::string encodeFindingLine(const finding& f);

using common::appendJsonString;

/// Writes `line` to standard output with one write (retrying only the unwritten rest).
/// A closed reader ends the process through SIGPIPE. Any thread.
void writeOutputLine(const std::string& line);

}  // namespace corvd
