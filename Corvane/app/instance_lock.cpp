#include "app/instance_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <string>

#include "platform/own_file.h"

namespace corvane {

namespace {

// Whether `pid` is a running Corvane or corvane of this user. A lock that names anything
// else (process 0, one that has ended, another user's, another program) holds nothing:
// a lock written by someone else must not keep the watch from starting.
bool liveInstance(qint64 pid) {
    if (pid <= 0 || pid == QCoreApplication::applicationPid()) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    QFile comm(QString::fromStdString(proc + "/comm"));
    if (!comm.open(QIODevice::ReadOnly)) return false;
    const QByteArray name = comm.readAll().trimmed();
    return name == "Corvane" || name == "corvane";
}

}  // namespace

InstanceLock takeInstanceLock() {
    InstanceLock result;
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataFolder);
    const QString lockPath = dataFolder + "/Corvane.lock";
    // Something else in the lock file's place (a folder, a link, a FIFO) would refuse every
    // start or hang it.
    if (const auto strange = setAsideUnlessOwnFile(lockPath); strange && strange->aside.isEmpty()) {
        // Left in place, it would still be read (a FIFO would hang that): no lock this time.
        result.error = QString("cannot take the lock file %1").arg(lockPath);
        return result;
    }
    auto lock = std::make_unique<QLockFile>(lockPath);
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (lock->tryLock(0)) {
            result.lock = std::move(lock);
            return result;
        }
        if (lock->error() != QLockFile::LockFailedError) break;
        qint64 pid = 0;
        QString host;
        QString app;
        if (lock->getLockInfo(&pid, &host, &app) && liveInstance(pid)) {
            result.holderPid = pid;
            // The lock names the holder's program: Corvane (the tray) or corvane (the
            // command line).
            result.holderKind = app == "corvane" ? InstanceKind::Headless : InstanceKind::Tray;
            return result;
        }
        // Removed only when no process holds the file's own lock, then taken again. One that
        // is held may be an instance starting this moment, whose name is not written yet.
        if (!lock->removeStaleLockFile()) QThread::msleep(50);
    }
    // No lock can be had (an unwritable folder, a lock nobody holds that cannot be
    // removed): the start goes on without it, and the store says more when opened.
    result.error = QString("cannot take the lock file %1").arg(lockPath);
    return result;
}

}  // namespace corvane
