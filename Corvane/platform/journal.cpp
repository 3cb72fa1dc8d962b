#include "platform/journal.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <string>
#include <vector>

#include "models/watch_event.h"

namespace corvane {

int journalPriority(Severity severity) {
    switch (severity) {
        case Severity::Critical:
            return 2;  // LOG_CRIT
        case Severity::High:
            return 3;  // LOG_ERR
        case Severity::Warning:
            return 4;  // LOG_WARNING
        case Severity::Other:
            break;
    }
    return 5;  // LOG_NOTICE
}

QString journalMessage(const LoggedFinding& finding) {
    const QString event = QString::fromLatin1(eventKey(finding.types, finding.replaced));
    // journalctl shows MESSAGE on a terminal: what the disk named cannot steer it (an escape
    // sequence, a carriage return that hides the line, a line feed that forges another).
    QString message =
        visibleText(finding.severity) + ": " + visibleText(finding.rule) + ": " + visibleText(finding.path);
    if (!event.isEmpty()) message += " (" + event + ")";
    return message;
}

bool sendToJournal(const LoggedFinding& finding) {
    const QString message = journalMessage(finding);
    // Fields as "NAME=value"; the journal's own encoding keeps values with line feeds whole,
    // so the CORVANE_ fields stay exact for tools that read them.
    const std::vector<std::string> fields = {
        "MESSAGE=" + message.toStdString(),
        std::string("MESSAGE_ID=") + kFindingMessageId,
        "PRIORITY=" + std::to_string(journalPriority(severityFromName(finding.severity))),
        "SYSLOG_IDENTIFIER=corvane",
        "CORVANE_PATH=" + finding.path.toStdString(),
        "CORVANE_RULE=" + finding.rule.toStdString(),
        "CORVANE_SEVERITY=" + finding.severity.toStdString(),
        "CORVANE_TYPES=" + finding.types.join(',').toStdString(),
        "CORVANE_FOLDER=" + finding.folder.toStdString(),
    };
    std::vector<iovec> vectors;
    vectors.reserve(fields.size());
    for (const std::string& field : fields)
        vectors.push_back({const_cast<char*>(field.data()), field.size()});
    return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size())) >= 0;
}

}  // namespace corvane
