#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "app/daemon_supervisor.h"
#include "app/output_lines.h"
#include "models/watch_event.h"
#include "platform/daemon_process.h"

namespace corvane {

/// Runs corvd and keeps it running, with or without a display: started again whenever it
/// ends (backing off while it keeps ending), told the watched folders at each start and
/// whenever they change, its findings stored as they come. Says when protection stops and
/// when it is back; what to do about that is the caller's. Works on the model container of
/// `WatcherStatus`. Main thread only.
class DaemonRunner : public QObject {
    Q_OBJECT
  public:
    /// `daemonPath` is corvd's executable (empty: none, nothing is launched).
    explicit DaemonRunner(QString daemonPath, QObject* parent = nullptr);
    ~DaemonRunner() override;

    /// Follows the watched folders and starts corvd unless it runs.
    void start();
    /// Starts corvd now (the previous process, ended, is dropped).
    void startWatcher();
    /// Whether no corvd of ours is running.
    bool needsLaunch() const { return !process_ || !process_->isRunning(); }
    /// From now on corvd's end is no outage: it ends because we do.
    void stopSupervising() { quitting_ = true; }

    /// The times the supervisor keeps (tests shorten them).
    void setSupervisionTimes(SupervisionTimes times) { supervisor_ = DaemonSupervisor(times); }
    /// Whether `protectionLost` was said and `protectionRestored` not yet.
    bool isStopped() const { return supervisor_.stopped(); }
    /// Why protection stopped: the last line corvd wrote on standard error, else how it ended.
    QString stopReason() const { return stopReason_; }
    DaemonProcess* process() const { return process_.get(); }

    /// Tells corvd the folders to watch now.
    void sendWatchedDirectories();
    void handleWatcherOutput(const QByteArray& chunk);
    /// Stores `events` (one save for all) and announces each.
    void recordFindings(const QList<WatchEvent>& events);

  signals:
    /// A finding was stored; `folder` is the watched folder it lies in.
    void findingRecorded(const corvane::WatchEvent& event, const QString& folder);
    /// corvd keeps ending (once per outage).
    void protectionLost(const QString& reason);
    /// A run lasted after an outage.
    void protectionRestored();

  private:
    void watcherEnded();
    void afterEnd(DaemonSupervisor::AfterEnd after, const QString& reason);
    void checkStable();

    QString daemonPath_;
    std::unique_ptr<DaemonProcess> process_;
    OutputLines outputLines_;
    DaemonSupervisor supervisor_;
    QTimer restartTimer_;
    QTimer stableTimer_;
    QString stopReason_;
    bool quitting_ = false;
};

/// The watched folder of `path`: the longest of `watched` it lies in, else its own folder.
QString watchedFolderOf(const QString& path, const QStringList& watched);

}  // namespace corvane
