#include "app/command_line.h"

#include <limits>

#include "models/severity.h"

namespace corvane {

std::optional<std::chrono::seconds> parseDuration(const QString& text) {
    // A year and more of seconds in any one count is more than anyone keeps findings for,
    // and well inside what a date can take.
    constexpr qint64 kLimit = 100LL * 365 * 24 * 3600;
    qint64 total = 0;
    qint64 number = -1;
    for (const QChar c : text) {
        if (c >= '0' && c <= '9') {
            if (number < 0) number = 0;
            number = number * 10 + (c.unicode() - '0');
            if (number > kLimit) return std::nullopt;
            continue;
        }
        qint64 unit = 0;
        switch (c.unicode()) {
            case 's':
                unit = 1;
                break;
            case 'm':
                unit = 60;
                break;
            case 'h':
                unit = 3600;
                break;
            case 'd':
                unit = 86400;
                break;
            case 'w':
                unit = 7 * 86400;
                break;
            default:
                return std::nullopt;
        }
        if (number < 0) return std::nullopt;  // a unit without its number
        total += number * unit;
        if (total > kLimit) return std::nullopt;
        number = -1;
    }
    if (number >= 0 || total == 0) return std::nullopt;  // a number without its unit, or nothing
    return std::chrono::seconds(total);
}

QStringList severitiesFrom(const QString& severity) {
    static const QStringList kWorstFirst{severityName(Severity::Critical), severityName(Severity::High),
                                         severityName(Severity::Warning)};
    const qsizetype at = kWorstFirst.indexOf(severity.toLower());
    return at < 0 ? QStringList{} : kWorstFirst.mid(0, at + 1);
}

}  // namespace corvane
