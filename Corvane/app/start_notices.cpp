#include "app/start_notices.h"

#include <QObject>
#include <QStringList>
#include <algorithm>

#include "platform/own_file.h"

namespace corvane {

namespace {

// The kinds `setAsideUnlessOwnFile` names, in the user's language.
QString translatedKind(const QString& what) {
    if (what == "a symbolic link") return QObject::tr("a symbolic link");
    if (what == "a FIFO") return QObject::tr("a FIFO");
    if (what == "a folder") return QObject::tr("a folder");
    if (what == "a socket") return QObject::tr("a socket");
    if (what == "a device") return QObject::tr("a device");
    if (what.startsWith("a file of user ")) return QObject::tr("a file of user %1").arg(what.mid(15));
    return QObject::tr("not a file");
}

// Whether the watched folders came back, in one sentence.
QString foldersSentence(const StartNotices& notices) {
    if (notices.watched == 0) return QObject::tr("No watched folder could be restored: add them again.");
    return QObject::tr("Watched folders restored: %1. Watching goes on.").arg(notices.restored);
}

}  // namespace

void postStartNotices(NotificationCenter& notifications, const StartNotices& notices) {
    const std::vector<StrangeFile>& files = strangeFilesAtStart();
    const bool storeSetAside = std::any_of(files.begin(), files.end(), [&](const StrangeFile& file) {
        return !notices.store.isEmpty() && file.path.startsWith(notices.store);
    });
    if (!notices.damagedStore.isEmpty() || (notices.restored >= 0 && !storeSetAside)) {
        const QString why =
            notices.damagedStore.isEmpty()
                ? QObject::tr("The old one was missing.")
                : QObject::tr("The old one was damaged and is kept as %1.").arg(notices.damagedStore);
        notifications.post(QObject::tr("Corvane started a new store"), why + ' ' + foldersSentence(notices),
                           NotificationInfo{}, Urgency::Normal, QString(), Category::Status);
    }
    if (files.empty()) return;
    QStringList lines;
    for (const StrangeFile& file : files) {
        lines << (file.aside.isEmpty()
                      ? QObject::tr("%1 is %2 and could not be set aside (%3); Corvane goes on without it.")
                            .arg(file.path, translatedKind(file.what), file.error)
                      : QObject::tr("%1 was %2; it is kept as %3.")
                            .arg(file.path, translatedKind(file.what), file.aside));
    }
    // A store set aside for what it was, not for damage, says here whether its folders came back.
    if (storeSetAside && notices.damagedStore.isEmpty()) lines << foldersSentence(notices);
    // Something put in the place of a file of ours is a sign of tampering, not of wear.
    notifications.post(QObject::tr("Corvane set aside what was not its own"), lines.join('\n'),
                       NotificationInfo{}, Urgency::Critical);
}

}  // namespace corvane
