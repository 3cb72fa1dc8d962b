#include "platform/file_manager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace corvane {

namespace {

void openFolderOf(const QString& path, const std::function<void()>& failed) {
    // A folder, never the file itself: a script or a desktop entry handed to its default
    // handler may run.
    const QString folder = QFileInfo(path).absolutePath();
    const QString opener = QStandardPaths::findExecutable("xdg-open");
    const QString mime = QStandardPaths::findExecutable("xdg-mime");
    if (opener.isEmpty() || mime.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)) && failed) failed();
        return;
    }
    // xdg-open started is no folder shown: without a program for folders it fails after it
    // was started, unseen. Which program it would use is asked first.
    auto* query = new QProcess(QCoreApplication::instance());
    query->setProgram(mime);
    query->setArguments({"query", "default", "inode/directory"});
    query->setStandardInputFile(QProcess::nullDevice());
    query->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(query, &QProcess::finished, query,
                     [query, opener, folder, failed](int code, QProcess::ExitStatus status) {
                         query->deleteLater();
                         const bool known = status == QProcess::NormalExit && code == 0 &&
                                            !query->readAllStandardOutput().trimmed().isEmpty();
                         // Detached: the file manager it starts outlives Corvane.
                         if ((!known || !QProcess::startDetached(opener, {folder})) && failed) failed();
                     });
    QObject::connect(query, &QProcess::errorOccurred, query, [query, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        query->deleteLater();
        if (failed) failed();
    });
    query->start();
}

}  // namespace

void showInFileManager(const QString& path, std::function<void()> failed) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path, failed);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path, failed](QDBusPendingCallWatcher* w) {
        if (w->isError()) openFolderOf(path, failed);
        w->deleteLater();
    });
}

}  // namespace corvane
