#include "app/app_delegate.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>

#include "app/watcher_status.h"
#include "models/folder_paths.h"
#include "models/rule_names.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "views/toolkit.h"

namespace corvane {

namespace {

QPointer<AppDelegate> sharedDelegate;

// The replace key of the bubble that says whether protection runs.
const QString kProtectionKey = QStringLiteral("protection");

// A flood's summary bubble is brought up to date at most this often.
constexpr std::chrono::milliseconds kSummaryDelay{1000};

// "~/src/app" for a folder in the home folder.
QString shownFolder(const QString& folder) {
    const QString home = QDir::homePath();
    if (folder == home) return "~";
    return folder.startsWith(home + '/') ? "~" + folder.mid(home.size()) : folder;
}

}  // namespace

QString severityLabel(Severity severity) {
    if (severity == Severity::Critical) return QString::fromUtf8("\u26D4 ") + AppDelegate::tr("Critical");
    if (severity == Severity::High) return QString::fromUtf8("\u2757 ") + AppDelegate::tr("High");
    return {};
}

void raiseWindow(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

AppDelegate::AppDelegate(QString daemonPath, NotificationCenter& notifications, Views views, QObject* parent)
    : AppActions(parent),
      daemonPath_(std::move(daemonPath)),
      notifications_(notifications),
      views_(std::move(views)),
      runner_(daemonPath_) {
    sharedDelegate = this;
    connect(&runner_, &DaemonRunner::findingRecorded, this,
            [this](const WatchEvent& event, const QString& folder) {
                postFindingNotification(event.rule, severityFromName(event.severity), event.path, event.types,
                                        folder, event.replaced);
            });
    // One bubble for the state of protection: the news that it is back takes the place of
    // the news that it stopped, which would otherwise stay on screen and be wrong.
    connect(&runner_, &DaemonRunner::protectionLost, this, [this](const QString& reason) {
        notifications_.post(tr("Corvane protection stopped"), reason, NotificationInfo{}, Urgency::Critical,
                            kProtectionKey, Category::Status);
        emit protectionChanged();
    });
    connect(&runner_, &DaemonRunner::protectionRestored, this, [this] {
        notifications_.post(
            tr("Corvane protection is back"),
            tr("corvd is watching again; changes made while it was stopped are reported now."),
            NotificationInfo{}, Urgency::Normal, kProtectionKey, Category::Status);
        emit protectionChanged();
    });
    connect(&runner_, &DaemonRunner::alert, this, &AppDelegate::postCorvdAlert);
    summaryTimer_.setSingleShot(true);
    connect(&summaryTimer_, &QTimer::timeout, this, &AppDelegate::postSummaries);
    alertSummaryTimer_.setSingleShot(true);
    connect(&alertSummaryTimer_, &QTimer::timeout, this, &AppDelegate::postAlertSummary);
    clearTimer_.setSingleShot(true);
    clearTimer_.setInterval(std::chrono::seconds(10));
    connect(&clearTimer_, &QTimer::timeout, this, &AppDelegate::commitClear);
    // Bubbles left on screen would do nothing when clicked.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            notifications_.withdrawAll();
            commitClear();  // what the user cleared stays cleared
        });
}

AppDelegate::~AppDelegate() {
    // Windows go with the delegate; the daemon does not: it ends when its input closes.
    delete directoryWindow_.data();
    delete historyWindow_.data();
    for (const auto& window : std::as_const(fileViewerWindows_)) delete window.data();
}

AppDelegate* AppDelegate::shared() {
    return sharedDelegate.data();
}

void AppDelegate::setActivationPolicy(ActivationPolicy policy) {
    if (policy == activationPolicy_) return;
    activationPolicy_ = policy;
    emit activationPolicyChanged(policy);
}

void AppDelegate::applicationDidFinishLaunching() {
    connect(&notifications_, &NotificationCenter::responded, this,
            &AppDelegate::didReceiveNotificationResponse, Qt::UniqueConnection);
    ModelContainer* container = WatcherStatus::shared().modelContainer();
    if (!container) return;
    connect(&container->findings(), &FindingStore::changed, this, &AppDelegate::updateAttention,
            Qt::UniqueConnection);
    updateAttention();
    if (container->directories().records().empty()) openDirectoryWindow();
    runner_.start();
}

void AppDelegate::applicationWillBecomeActive() {
    // corvd is kept running by the supervisor, not started again here.
    setActivationPolicy(ActivationPolicy::Regular);
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    setActivationPolicy(ActivationPolicy::Accessory);
    return false;
}

void AppDelegate::startWatcher() {
    runner_.startWatcher();
}

void AppDelegate::postFindingNotification(const QString& rule, Severity severity, const QString& path,
                                          const QStringList& types, const QString& folder, bool replaced) {
    const QString label = severityLabel(severity);
    if (label.isEmpty()) return;
    const bool critical = severity == Severity::Critical;
    const QString where = folder.isEmpty() ? watchedFolderOf(path, {}) : folder;
    if (!throttle_.admit(where, critical, NotificationThrottle::Clock::now())) {
        // Kept in case it stays the only one: a summary of one says what it is.
        lastHeld_[where] = HeldFinding{rule, severity, path, types, replaced};
        summariesDue_.insert(where);
        if (!summaryTimer_.isActive()) summaryTimer_.start(kSummaryDelay);
        return;
    }
    const QString event = eventWord(types, replaced);
    // What the disk named is shown with its hidden characters made visible; the lookup
    // on click keeps the path as it is.
    const QString shown = visibleText(path);
    notifications_.post(label + ": " + visibleText(ruleDisplayName(rule)),
                        event.isEmpty() ? shown : shown + QString::fromUtf8(" \u2014 ") + event,
                        NotificationInfo{path, rule}, critical ? Urgency::Critical : Urgency::Normal);
}

void AppDelegate::postSummaries() {
    for (const QString& folder : std::exchange(summariesDue_, {})) {
        const NotificationThrottle::Summary summary = throttle_.summary(folder);
        const HeldFinding held = lastHeld_.take(folder);
        if (summary.count == 0) continue;
        const QString key = QString("summary\n%1\n%2").arg(folder).arg(summary.flood);
        if (summary.count == 1 && !held.path.isEmpty()) {
            // One finding is shown as itself, as its own bubble would have shown it.
            const QString event = eventWord(held.types, held.replaced);
            const QString shown = visibleText(held.path);
            notifications_.post(severityLabel(held.severity) + ": " + visibleText(ruleDisplayName(held.rule)),
                                event.isEmpty() ? shown : shown + QString::fromUtf8(" \u2014 ") + event,
                                NotificationInfo{held.path, held.rule},
                                held.severity == Severity::Critical ? Urgency::Critical : Urgency::Normal,
                                key);
            continue;
        }
        QString title = summary.count == 1
                            ? tr("1 more finding in %1").arg(shownFolder(folder))
                            : tr("%1 more findings in %2").arg(summary.count).arg(shownFolder(folder));
        if (summary.critical > 0) title += tr(", %1 critical").arg(summary.critical);
        // One bubble per flood, brought up to date in place.
        notifications_.post(title, tr("Open Corvane to see them all."), NotificationInfo{folder, QString()},
                            summary.critical > 0 ? Urgency::Critical : Urgency::Normal, key);
    }
}

void AppDelegate::postCorvdAlert(const QString& message) {
    switch (alertThrottle_.admit(message, AlertThrottle::Clock::now())) {
        case AlertThrottle::Verdict::Own:
            // corvd's text may name what is on disk: its hidden characters are made visible.
            notifications_.post(tr("Corvane needs your attention"), visibleText(message), NotificationInfo{},
                                Urgency::Critical);
            return;
        case AlertThrottle::Verdict::Repeat:
            return;
        case AlertThrottle::Verdict::Counted:
            if (!alertSummaryTimer_.isActive()) alertSummaryTimer_.start(kSummaryDelay);
            return;
    }
}

void AppDelegate::postAlertSummary() {
    const int count = alertThrottle_.counted();
    if (count == 0) return;
    // One bubble per flood of alerts, brought up to date in place.
    notifications_.post(tr("Corvane needs your attention"),
                        count == 1 ? tr("1 more alert from corvd; see the journal.")
                                   : tr("%1 more alerts from corvd; see the journal.").arg(count),
                        NotificationInfo{}, Urgency::Normal,
                        QString("corvd-alerts\n%1").arg(alertThrottle_.flood()));
}

void AppDelegate::didReceiveNotificationResponse(const NotificationInfo& info) {
    ModelContainer* container = WatcherStatus::shared().modelContainer();
    if (!container) return;
    if (info.rule.isEmpty()) {
        // A flood's summary: the history, showing that folder's findings of the last hour.
        FindingFilter filter;
        filter.folder = info.path;
        filter.from = QDateTime::currentDateTimeUtc().addSecs(-3600);
        openHistoryWindow(filter);
        return;
    }
    // A finding cleared is gone for the user, undo or not: the store leaves it out.
    const auto newest = container->findings().newestMatching(info.path, info.rule, 1);
    if (newest && !newest->empty()) openFileViewer(newest->front());
}

bool AppDelegate::clearPending() const {
    const ModelContainer* container = WatcherStatus::shared().modelContainer();
    return container && container->findings().hidesFindings();
}

bool AppDelegate::isBeingCleared(const PersistentIdentifier& id) const {
    const ModelContainer* container = WatcherStatus::shared().modelContainer();
    return container && container->findings().isHidden(id);
}

void AppDelegate::updateAttention() {
    ModelContainer* container = WatcherStatus::shared().modelContainer();
    const FindingStore::Attention now =
        container ? container->findings().attention() : FindingStore::Attention{};
    if (now == attention_) return;
    attention_ = now;
    emit attentionChanged();
}

void AppDelegate::clearFindings() {
    ModelContainer* container = WatcherStatus::shared().modelContainer();
    if (!container) return;
    // An earlier clear still pending goes through now; this one starts its own time.
    commitClear();
    const auto any = container->findings().count();
    if (!any || *any == 0) return;
    container->findings().hideAll();
    clearTimer_.start();
    emit clearingChanged();
}

void AppDelegate::undoClear() {
    if (!clearPending()) return;
    clearTimer_.stop();
    WatcherStatus::shared().modelContainer()->findings().unhide();
    emit clearingChanged();
}

void AppDelegate::commitClear() {
    clearTimer_.stop();
    if (!clearPending()) return;
    WatcherStatus::shared().modelContainer()->findings().removeHidden();
    emit clearingChanged();
}

void AppDelegate::openDirectoryWindow() {
    if (!directoryWindow_) {
        if (!WatcherStatus::shared().modelContainer() || !views_.directoryView) return;
        QWidget* window = views_.directoryView();
        window->setWindowTitle(tr("Watched Directories"));
        window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                               Qt::WindowMaximizeButtonHint);
        window->resize(420, 280);
        window->setMinimumSize(380, 220);
        window->setObjectName("directoryWindow");
        directoryWindow_ = window;
    }
    setActivationPolicy(ActivationPolicy::Regular);
    raiseWindow(directoryWindow_);
}

void AppDelegate::openHistoryWindow(const FindingFilter& filter) {
    if (!WatcherStatus::shared().modelContainer() || !views_.historyView) return;
    // One history window: opened again with no filter it stays as the user left it; asked
    // for a filter, it starts over showing that.
    if (historyWindow_ && filter == FindingFilter{}) {
        raiseWindow(historyWindow_);
        return;
    }
    delete historyWindow_.data();
    QWidget* window = views_.historyView(filter);
    window->setWindowTitle(tr("Findings History"));
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinMaxButtonsHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(760, 520);
    window->setMinimumSize(520, 320);
    window->setObjectName("historyWindow");
    historyWindow_ = window;
    setActivationPolicy(ActivationPolicy::Regular);
    raiseWindow(window);
}

void AppDelegate::openFileViewer(const FindingRef& finding) {
    const PersistentIdentifier id = finding->persistentModelID();
    // Opening a finding is dealing with it.
    if (!finding->isAcknowledged()) {
        if (ModelContainer* container = WatcherStatus::shared().modelContainer())
            container->findings().acknowledge({id});
    }
    if (QWidget* existing = fileViewerWindows_.value(id)) {
        raiseWindow(existing);
        return;
    }
    if (!views_.fileViewerView) return;
    QWidget* window = views_.fileViewerView(finding->path(), finding->ruleName());
    window->setWindowTitle(ui::plainWindowTitle(visibleText(lastPathComponent(finding->path()))));
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinMaxButtonsHint);
    window->resize(640, 480);
    window->setMinimumSize(400, 300);
    window->setObjectName("fileViewerWindow");
    fileViewerWindows_.insert(id, window);
    setActivationPolicy(ActivationPolicy::Regular);
    raiseWindow(window);
}

}  // namespace corvane
