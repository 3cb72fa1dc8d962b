#include "app/app_delegate.h"


#include "app/watcher_status.h"
#include "store/model_context.h"

namespace corvane {

namespace {

QPointer<AppDelegate> sharedDelegate;

}  // namespace

QString severityLabel(const QString& severity) {
    if (severity == "critical") return QString::fromUtf8("\u26D4 Critical");
    if (severity == "high") return QString::fromUtf8("\u2757 High");
    return {};
}

QString lastPathComponent(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/')) trimmed.chop(1);
    if (trimmed == "/") return trimmed;
    return trimmed.mid(trimmed.lastIndexOf('/') + 1);
}

void raiseWindow(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

AppDelegate::AppDelegate(QString daemonPath, NotificationCenter& notifications, Views views, QObject* parent)
    : QObject(parent), daemonPath_(std::move(daemonPath)), notifications_(notifications), views_(std::move(views)) {
    sharedDelegate = this;
}

AppDelegate::~AppDelegate() {
    // Windows go with the delegate; the daemon does not: it ends when its input closes.
    delete directoryWindow_.data();
    for (const auto& window : std::as_const(fileViewerWindows_)) delete window.data();
    if (corvdProcess_) corvdProcess_->disconnect(this);
}

AppDelegate* AppDelegate::shared() { return sharedDelegate.data(); }

void AppDelegate::setActivationPolicy(ActivationPolicy policy) {
    if (policy == activationPolicy_) return;
    activationPolicy_ = policy;
    emit activationPolicyChanged(policy);
}

void AppDelegate::applicationDidFinishLaunching() {
    connect(&notifications_, &NotificationCenter::responded, this, &AppDelegate::didReceiveNotificationResponse,
            Qt::UniqueConnection);
    ModelContainer* container = WatcherStatus::shared().modelContainer();
    if (!container) return;
    const auto count = container->makeContext()->fetchCount<Directory>();
    if (count && *count == 0) openDirectoryWindow();
    if (daemonNeedsLaunch()) startWatcher();
}

void AppDelegate::applicationWillBecomeActive() {
    setActivationPolicy(ActivationPolicy::Regular);
    if (daemonNeedsLaunch()) startWatcher();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    setActivationPolicy(ActivationPolicy::Accessory);
    return false;
}

void AppDelegate::startWatcher() {
    if (daemonPath_.isEmpty()) return;
    auto process = DaemonProcess::start(daemonPath_);
    if (!process) {
        WatcherStatus::shared().setIsRunning(false);
        return;
    }
    connect(process.get(), &DaemonProcess::output, this, &AppDelegate::handleWatcherOutput);
    connect(process.get(), &DaemonProcess::finished, this, [] { WatcherStatus::shared().setIsRunning(false); });
    // The previous process object (ended) is dropped; its pipes close with it.
    corvdProcess_ = std::move(process);
    outputLines_ = OutputLines();
    WatcherStatus::shared().setInputPipe(corvdProcess_->inputFd());
    WatcherStatus::shared().setIsRunning(true);
    sendWatchedDirectories();
}

void AppDelegate::sendWatchedDirectories() {
    ModelContainer* container = WatcherStatus::shared().modelContainer();
    if (!container) return;
    const auto directories = container->makeContext()->fetch<Directory>();
    if (!directories) return;
    WatcherStatus::shared().sendDirectories(watchedPaths(*directories));
}

void AppDelegate::handleWatcherOutput(const QByteArray& chunk) {
    if (chunk.isEmpty()) return;
    const QList<WatchEvent> events = outputLines_.feed(chunk);
    if (!events.isEmpty()) recordFindings(events);
}

void AppDelegate::recordFindings(const QList<WatchEvent>& events) {
    ModelContainer* container = WatcherStatus::shared().modelContainer();
    if (!container) return;
    for (const WatchEvent& event : events) {
        container->mainContext().insert(std::make_shared<Finding>(event.path, event.rule, event.severity, event.types));
        postFindingNotification(event.rule, event.severity, event.path);
    }
    container->mainContext().save();  // one save per batch; a failure keeps them for the next try
}

void AppDelegate::postFindingNotification(const QString& rule, const QString& severity, const QString& path) {
    const QString label = severityLabel(severity);
    if (label.isEmpty()) return;
    notifications_.post(label + ": " + rule, path, NotificationInfo{path, rule},
                        severity == "critical" ? Urgency::Critical : Urgency::Normal);
}

void AppDelegate::didReceiveNotificationResponse(const NotificationInfo& info) {
    ModelContainer* container = WatcherStatus::shared().modelContainer();
    if (!container) return;
    const auto newest = container->makeContext()->fetch<Finding>(
        {{{"path", info.path}, {"ruleName", info.rule}}, QString("timestamp"), 1});
    if (newest && !newest->empty()) openFileViewer(newest->front());
}

void AppDelegate::clearFindings() {
    ModelContainer* container = WatcherStatus::shared().modelContainer();
    if (!container) return;
    auto context = container->makeContext();
    const auto findings = context->fetch<Finding>();
    if (!findings) return;
    for (const auto& finding : *findings) context->remove(finding);
    context->save();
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

void AppDelegate::openFileViewer(const FindingRef& finding) {
    const PersistentIdentifier id = finding->persistentModelID();
    if (QWidget* existing = fileViewerWindows_.value(id)) {
        raiseWindow(existing);
        return;
    }
    if (!views_.fileViewerView) return;
    QWidget* window = views_.fileViewerView(finding->path(), finding->ruleName());
    window->setWindowTitle(lastPathComponent(finding->path()));
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint);
    window->resize(640, 480);
    window->setMinimumSize(400, 300);
    window->setObjectName("fileViewerWindow");
    fileViewerWindows_.insert(id, window);
    setActivationPolicy(ActivationPolicy::Regular);
    raiseWindow(window);
}

}  // namespace corvane
