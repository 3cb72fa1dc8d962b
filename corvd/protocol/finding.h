#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvd {

/// How grave a finding is: "critical", "high" or "warning".
enum class severity { critical, high, warning };

/// The word for `level`.
std::string_view severityName(severity level);

/// The name of an event-type code: "Create", ...; "Invalid" above 5.
std::string typeName(std::uint32_t code);

/// One reported change; printed once as a finding line and then dropped.
struct finding {
    std::string Path;                ///< absolute path of the changed item
    std::vector<std::string> Types;  ///< event-type names, in the event's order
    std::string Rule;                ///< name of the rule that matched
    severity Severity = severity::warning;
    /// A new file took the place of one known at the path (see `ChangeEvent::replaced`).
    bool Replaced = false;
};

/// The finding line: compact JSON with the keys "path", "types", "rule", "severity" in that
/// order, and "replaced": true after them when `Replaced`, then a line feed. "<", ">", "&", U+2028 and U+2029
/// are escaped, and every byte that is not part of valid UTF-8 becomes U+FFFD, so the line is always valid
/// JSON.
std::string encodeFindingLine(const finding& f);

/// Appends `text` to `out` as a JSON string with the finding line's escaping.
void appendJsonString(std::string& out, std::string_view text);

/// Writes `line` to standard output with one write (retrying only the unwritten rest).
/// A closed reader ends the process through SIGPIPE. Any thread.
void writeOutputLine(const std::string& line);

}  // namespace corvd
