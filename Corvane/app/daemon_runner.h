#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/daemon_supervisor.h"
#include "app/output_lines.h"
#include "models/watch_event.h"
#include "platform/daemon_process.h"

namespace corvane {

/// Runs corvd and keeps it running, with or without a display: started again whenever it
/// ends (backing off while it keeps ending), told the watched folders at each start and
/// whenever they change, its findings stored as they come. Says when protection stops and
/// when it is back; what to do about that is the caller's. Works on the model container of
/// `WatcherStatus`.
///
/// Each launch gets a fresh run token (CORVANE_RUN_TOKEN) and the tokens of earlier runs
/// whose catch-up records we vouch for (CORVANE_TRUSTED_RUNS, comma-separated); corvd
/// distrusts records stamped otherwise. A launch's token is vouched for from its start; a
/// run that ends in any way but exit status 0, or is seen stopped, loses it, for its
/// records may have been rewritten while it could not object. Main thread only.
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
    /// Why protection stopped: how corvd last ended ("corvd ended by signal 9 (Killed)",
    /// "corvd exited with status 1: <its last line>" when that line is an error), or that it
    /// could not be started.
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
    /// corvd wrote an alert, a line the user must be told of; `message` is its text. Also
    /// said before a start for a watched folder whose catch-up record went missing while
    /// nothing watched (see `foldersThatLostTheirRecord`), with a line on standard error.
    void alert(const QString& message);

  private:
    void watcherEnded();
    // How the ended process ended, in words for the user.
    QString endReason() const;
    void afterEnd(DaemonSupervisor::AfterEnd after, const QString& reason);
    void checkStable();
    // The variables that tell the launch with `token` which earlier runs are vouched for.
    QList<DaemonProcess::Variable> vouchFor(const QString& token);
    // The current run's records are vouched for no more.
    void distrustRun();
    // Alerts for each watched folder whose catch-up record went missing since the last
    // start; staged in the store, saved with the run tokens.
    void tellLostRecords();

    QString daemonPath_;
    std::unique_ptr<DaemonProcess> process_;
    OutputLines outputLines_;
    DaemonSupervisor supervisor_;
    QTimer restartTimer_;
    QTimer stableTimer_;
    QString stopReason_;
    QString runToken_;          // the current run's
    QSet<QString> distrusted_;  // tokens distrusted while running, saved or not yet
    bool quitting_ = false;
};

/// The names of the variables that carry the run tokens to corvd.
inline constexpr const char* kRunTokenVariable = "CORVANE_RUN_TOKEN";
inline constexpr const char* kTrustedRunsVariable = "CORVANE_TRUSTED_RUNS";

/// A fresh run token: 128 bits of the system's random generator as 32 lowercase hex digits.
QString newRunToken();

/// The message of an alert line of corvd ("[stamp] 🔔 [.] message"); nothing for any other
/// line (errors and warnings included).
std::optional<QString> corvdAlert(const QString& line);

/// The error a line of corvd's standard error tells: the message of a diagnostic marked as an
/// error, or an unmarked line (a fatal message of the daemon or its runtime) other than its
/// progress lines ("Starting corvd...", "corvd: watching [...]"). Nothing for warnings,
/// alerts and progress.
std::optional<QString> corvdError(const QString& line);

/// The watched folder of `path`: the longest of `watched` it lies in, else its own folder.
QString watchedFolderOf(const QString& path, const QStringList& watched);

}  // namespace corvane
