#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/alert_throttle.h"
#include "app/daemon_runner.h"
#include "app/daemon_supervisor.h"
#include "app/notification_throttle.h"
#include "app/output_lines.h"
#include "models/finding.h"
#include "models/persistent_identifier.h"
#include "platform/daemon_process.h"
#include "platform/notification_center.h"
#include "store/finding_store.h"
#include "views/app_actions.h"

namespace corvane {

/// Whether the application shows itself as a regular application or only in the tray.
/// On Linux it changes nothing visible; it is kept as the application's state.
enum class ActivationPolicy { Prohibited, Regular, Accessory };

/// The application's delegate: starts corvd and keeps it running (started again whenever
/// it ends, backing off while it keeps ending, the user told once when protection stops
/// and once when it is back, in one status bubble that the second news replaces), stores its findings and
/// announces them, answers notification clicks, and creates and reuses the windows. Main thread only.
class AppDelegate : public AppActions {
    Q_OBJECT
  public:
    /// Builds the windows' content; the shell gives the real views, tests may give others.
    struct Views {
        std::function<QWidget*()> directoryView;
        std::function<QWidget*(const QString& path, const QString& ruleName)> fileViewerView;
        /// The history window's content, showing what `filter` selects.
        std::function<QWidget*(const FindingFilter& filter)> historyView;
    };

    /// `daemonPath` is corvd's executable (empty: none, nothing is launched).
    AppDelegate(QString daemonPath, NotificationCenter& notifications, Views views,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    /// The one delegate while it exists (a weak reference).
    static AppDelegate* shared();

    // Platform events.
    void applicationDidFinishLaunching();
    void applicationWillBecomeActive();
    /// Answers no: the application keeps running in the tray.
    bool applicationShouldTerminateAfterLastWindowClosed();

    // Operations for the views.
    void openDirectoryWindow() override;
    void openFileViewer(const FindingRef& finding) override;
    void openHistoryWindow(const FindingFilter& filter = {}) override;
    /// Clears every stored finding, undoably: they leave every view at once and are deleted
    /// once `undoTime` has passed without `undoClear` (or at quit).
    void clearFindings() override;
    void undoClear() override;
    /// Deletes the findings of a pending clear now.
    void commitClear();
    bool clearPending() const override;
    /// Whether `id` belongs to a pending clear: views leave it out.
    bool isBeingCleared(const PersistentIdentifier& id) const;
    /// How many new alerts wait and the worst of them, as of the last change of the findings.
    FindingStore::Attention attention() const { return attention_; }
    /// How long a clear can be undone (tests shorten it).
    void setUndoTime(std::chrono::milliseconds time) { clearTimer_.setInterval(time); }

    // The supervisor.
    void startWatcher();
    /// The times the supervisor keeps (tests shorten them).
    void setSupervisionTimes(SupervisionTimes times) { runner_.setSupervisionTimes(times); }
    /// Whether the user was told protection stopped and not yet that it is back.
    bool protectionStopped() const { return runner_.isStopped(); }
    /// Why protection stopped: how corvd last ended (see `DaemonRunner::stopReason`).
    QString stopReason() const { return runner_.stopReason(); }
    void sendWatchedDirectories() { runner_.sendWatchedDirectories(); }
    void handleWatcherOutput(const QByteArray& chunk) { runner_.handleWatcherOutput(chunk); }
    void recordFindings(const QList<WatchEvent>& events) { runner_.recordFindings(events); }
    /// Announces an alert (critical or high; nothing for others): a bubble of its own while
    /// its folder's findings stay few, else counted into the folder's summary bubble.
    /// `folder` is the watched folder it lies in (empty: the path's own folder); `types` name
    /// the event in the body, as an edit when `replaced`.
    void postFindingNotification(const QString& rule, Severity severity, const QString& path,
                                 const QStringList& types = {}, const QString& folder = {},
                                 bool replaced = false);
    /// The limits of the flood protection (tests shorten them).
    void setThrottleLimits(ThrottleLimits limits) { throttle_ = NotificationThrottle(limits); }
    /// Tells the user of an alert of corvd, `message` as plain text: a bubble of its own
    /// unless the same text was told within the hour or alerts come too fast, when they
    /// are counted into one summary bubble (see AlertThrottle).
    void postCorvdAlert(const QString& message);
    /// The limits of the alerts' flood protection (tests shorten them).
    void setAlertLimits(AlertLimits limits) { alertThrottle_ = AlertThrottle(limits); }
    void didReceiveNotificationResponse(const NotificationInfo& info);

    ActivationPolicy activationPolicy() const { return activationPolicy_; }
    DaemonProcess* corvdProcess() const { return runner_.process(); }
    QWidget* directoryWindow() const { return directoryWindow_; }
    QWidget* historyWindow() const { return historyWindow_; }
    const QHash<PersistentIdentifier, QPointer<QWidget>>& fileViewerWindows() const {
        return fileViewerWindows_;
    }

  signals:
    void activationPolicyChanged(ActivationPolicy policy);
    /// `protectionStopped` changed.
    void protectionChanged();
    /// `attention` changed.
    void attentionChanged();

  private:
    void setActivationPolicy(ActivationPolicy policy);
    void postSummaries();
    void postAlertSummary();
    void updateAttention();

    QString daemonPath_;
    NotificationCenter& notifications_;
    Views views_;
    QPointer<QWidget> directoryWindow_;
    QPointer<QWidget> historyWindow_;
    QHash<PersistentIdentifier, QPointer<QWidget>> fileViewerWindows_;
    DaemonRunner runner_;
    NotificationThrottle throttle_;
    QSet<QString> summariesDue_;  // folders whose summary bubble is behind
    struct HeldFinding {
        QString rule;
        Severity severity = Severity::Other;
        QString path;
        QStringList types;
        bool replaced = false;
    };
    QHash<QString, HeldFinding> lastHeld_;  // by folder: the latest finding its summary counts
    QTimer summaryTimer_;
    AlertThrottle alertThrottle_;
    QTimer alertSummaryTimer_;
    QTimer clearTimer_;
    FindingStore::Attention attention_;
    ActivationPolicy activationPolicy_ = ActivationPolicy::Prohibited;
};

/// "⛔ Critical", "❗ High", or empty for a severity that is not an alert.
QString severityLabel(Severity severity);

/// Brings `window` to the front and gives it the keyboard.
void raiseWindow(QWidget* window);

}  // namespace corvane
