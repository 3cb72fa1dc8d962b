#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace corvane {

/// How grave a finding is, worst first. corvd's lines name it; a name the application does
/// not know is kept as received and counts as `Other`, below a warning.
enum class Severity { Critical, High, Warning, Other };

/// The severity corvd writes as `name` ("critical", "high", "warning"); `Other` for any
/// other text.
inline Severity severityFromName(QStringView name) {
    if (name == u"critical") return Severity::Critical;
    if (name == u"high") return Severity::High;
    if (name == u"warning") return Severity::Warning;
    return Severity::Other;
}

/// The name corvd writes for `severity`; empty for `Other`.
inline QString severityName(Severity severity) {
    switch (severity) {
        case Severity::Critical:
            return QStringLiteral("critical");
        case Severity::High:
            return QStringLiteral("high");
        case Severity::Warning:
            return QStringLiteral("warning");
        case Severity::Other:
            break;
    }
    return {};
}

/// Whether a finding of this severity is an alert (a notification, the panel's first list)
/// rather than a warning.
inline bool isAlert(Severity severity) {
    return severity == Severity::Critical || severity == Severity::High;
}

}  // namespace corvane
