#include "app/instance_lock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace corvane {

InstanceLock takeInstanceLock() {
    InstanceLock result;
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataFolder);
    const QString lockPath = dataFolder + "/Corvane.lock";
    // Something else in the lock file's place (a folder, say) would refuse every start.
    if (const QFileInfo lockInfo(lockPath); lockInfo.exists() && !lockInfo.isFile()) {
        QFile::rename(lockPath,
                      lockPath + ".aside-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss"));
    }
    auto lock = std::make_unique<QLockFile>(lockPath);
    if (lock->tryLock(0)) {
        result.lock = std::move(lock);
        return result;
    }
    if (lock->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString app;
        if (lock->getLockInfo(&pid, &host, &app)) {
            result.holderPid = pid;
            // The lock names the holder's program: Corvane (the tray) or corvane (the
            // command line).
            result.holderKind = app == "corvane" ? InstanceKind::Headless : InstanceKind::Tray;
        }
        return result;
    }
    // No lock can be made (an unwritable folder): the store will say more when opened.
    result.error = QString("cannot create the lock file %1").arg(lockPath);
    return result;
}

}  // namespace corvane
