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

}  // namespace corvd
