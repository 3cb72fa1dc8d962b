/*
 * Turns severities and event-type codes into the words used in findings.
 */
#include "rules/finding.h"

#include "fswatch/change_event.h"

namespace corvd {

std::string_view severityName(severity level) {
    switch (level) {
        case severity::critical:
            return "critical";
        case severity::high:
            return "high";
        case severity::warning:
            return "warning";
    }
    // Reached only by a value outside the three enumerators.
    return "warning";
}

std::string typeName(std::uint32_t code) {
    return fswatch::eventTypeName(code);
}

}  // namespace corvd
