#include "app/daemon_runner.h"

#include <QCoreApplication>
#include <algorithm>

#include "app/watcher_status.h"
#include "store/directory_store.h"
#include "store/finding_store.h"

namespace corvane {

QString watchedFolderOf(const QString& path, const QStringList& watched) {
    const QString folder = folderHolding(path, watched);
    // The watched folder itself (gone, say) counts as its parent's.
    if (!folder.isEmpty() && folder != path) return folder;
    return path.left(std::max<qsizetype>(path.lastIndexOf('/'), 1));
}

DaemonRunner::DaemonRunner(QString daemonPath, QObject* parent)
    : QObject(parent), daemonPath_(std::move(daemonPath)) {
    restartTimer_.setSingleShot(true);
    connect(&restartTimer_, &QTimer::timeout, this, [this] {
        if (needsLaunch()) startWatcher();
    });
    stableTimer_.setSingleShot(true);
    connect(&stableTimer_, &QTimer::timeout, this, &DaemonRunner::checkStable);
    // corvd ends with us (its input closes); that end is no outage.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &DaemonRunner::stopSupervising);
}

DaemonRunner::~DaemonRunner() {
    // The daemon is not killed: it ends when its input closes.
    if (process_) process_->disconnect(this);
}

void DaemonRunner::start() {
    if (ModelContainer* container = WatcherStatus::shared().modelContainer()) {
        // A folder added or removed anywhere (a window, the command line) reaches corvd.
        connect(&container->directories(), &DirectoryStore::changed, this,
                &DaemonRunner::sendWatchedDirectories, Qt::UniqueConnection);
    }
    if (needsLaunch()) startWatcher();
}

void DaemonRunner::startWatcher() {
    if (daemonPath_.isEmpty()) return;
    restartTimer_.stop();
    auto process = DaemonProcess::start(daemonPath_);
    if (!process) {
        WatcherStatus::shared().setIsRunning(false);
        afterEnd(supervisor_.failedToStart(DaemonSupervisor::Clock::now()),
                 tr("corvd could not be started (%1)").arg(daemonPath_));
        return;
    }
    connect(process.get(), &DaemonProcess::output, this, &DaemonRunner::handleWatcherOutput);
    connect(process.get(), &DaemonProcess::finished, this, &DaemonRunner::watcherEnded);
    supervisor_.started(DaemonSupervisor::Clock::now());
    stableTimer_.start(supervisor_.times().stableAfter);
    // The previous process object (ended) is dropped; its pipes close with it.
    process_ = std::move(process);
    outputLines_ = OutputLines();
    WatcherStatus::shared().setInputPipe(process_->inputFd());
    WatcherStatus::shared().setIsRunning(true);
    sendWatchedDirectories();
}

void DaemonRunner::watcherEnded() {
    WatcherStatus::shared().setIsRunning(false);
    stableTimer_.stop();
    if (quitting_ || !process_) return;
    const QString line = process_->lastErrorLine();
    const QString reason = line.isEmpty() ? tr("corvd %1").arg(process_->endDescription()) : line;
    afterEnd(supervisor_.ended(DaemonSupervisor::Clock::now()), reason);
}

void DaemonRunner::afterEnd(DaemonSupervisor::AfterEnd after, const QString& reason) {
    if (after.announceStopped) {
        stopReason_ = reason;
        emit protectionLost(reason);
    }
    // Started again at once the first time; the timer is the back-off after that.
    restartTimer_.start(after.restartIn);
}

void DaemonRunner::checkStable() {
    const auto now = DaemonSupervisor::Clock::now();
    // A timer may fire a little early: the rest is waited for.
    if (const auto left = supervisor_.untilStable(now); left && left->count() > 0) {
        stableTimer_.start(*left);
        return;
    }
    if (!supervisor_.becameStable(now)) return;
    stopReason_.clear();
    emit protectionRestored();
}

void DaemonRunner::sendWatchedDirectories() {
    if (!WatcherStatus::shared().modelContainer()) return;
    WatcherStatus::shared().sendDirectories(WatcherStatus::shared().pathsToWatch());
}

void DaemonRunner::handleWatcherOutput(const QByteArray& chunk) {
    if (chunk.isEmpty()) return;
    const QList<WatchEvent> events = outputLines_.feed(chunk);
    if (!events.isEmpty()) recordFindings(events);
}

void DaemonRunner::recordFindings(const QList<WatchEvent>& events) {
    ModelContainer* container = WatcherStatus::shared().modelContainer();
    if (!container) return;
    const QStringList watched = watchedPaths(container->directories().records());
    for (const WatchEvent& event : events) {
        container->findings().add(
            std::make_shared<Finding>(event.path, event.rule, event.severity, event.types));
        emit findingRecorded(event, watchedFolderOf(event.path, watched));
    }
    container->save();  // one save per batch; a failure keeps them for the next try
}

}  // namespace corvane
