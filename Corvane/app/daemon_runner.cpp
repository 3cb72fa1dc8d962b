#include "app/daemon_runner.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/watcher_status.h"
#include "io.h"
#include "state_files.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/recorded_folders.h"
#include "store/trusted_runs.h"

namespace corvane {

QString newRunToken() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

std::optional<QString> corvdAlert(const QString& line) {
    // "[YYYY-MM-DD hh:mm:ss.mmm] 🔔 [.] message": the marker right after the time stamp.
    static const QString marker = QString::fromUtf8("] \U0001F514 ");
    if (!line.startsWith('[')) return std::nullopt;
    const qsizetype at = line.indexOf(marker);
    if (at < 0 || line.indexOf(']') != at) return std::nullopt;
    QString message = line.mid(at + marker.size());
    if (message.startsWith("[.] ")) message.remove(0, 4);
    message = message.trimmed();
    if (message.isEmpty()) return std::nullopt;
    return message;
}

std::optional<QString> corvdError(const QString& line) {
    // "[YYYY-MM-DD hh:mm:ss.mmm] <marker> [.] message": only the police-car light is an error.
    static const QRegularExpression stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
    static const QString errorMarker = QString::fromUtf8("\U0001F6A8 ");
    if (const QRegularExpressionMatch stamped = stamp.match(line); stamped.hasMatch()) {
        QString message = line.mid(stamped.capturedLength());
        if (!message.startsWith(errorMarker)) return std::nullopt;
        message.remove(0, errorMarker.size());
        if (message.startsWith("[.] ")) message.remove(0, 4);
        message = message.trimmed();
        if (message.isEmpty()) return std::nullopt;
        return message;
    }
    if (line.isEmpty() || line == "Starting corvd..." || line.startsWith("corvd: watching ["))
        return std::nullopt;
    return line;
}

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
    tellLostRecords();
    const QString token = newRunToken();
    auto process = DaemonProcess::start(daemonPath_, vouchFor(token));
    runToken_ = token;
    if (!process) {
        distrustRun();
        WatcherStatus::shared().setIsRunning(false);
        afterEnd(supervisor_.failedToStart(DaemonSupervisor::Clock::now()),
                 tr("corvd could not be started (%1)").arg(daemonPath_));
        return;
    }
    connect(process.get(), &DaemonProcess::output, this, &DaemonRunner::handleWatcherOutput);
    connect(process.get(), &DaemonProcess::finished, this, &DaemonRunner::watcherEnded);
    connect(process.get(), &DaemonProcess::interrupted, this, [this] {
        std::fprintf(stderr,
                     "Corvane: corvd was stopped by a signal; the records of this run are not vouched for\n");
        distrustRun();
    });
    connect(process.get(), &DaemonProcess::errorLine, this, [this](const QString& line) {
        if (const auto message = corvdAlert(line)) emit alert(*message);
    });
    supervisor_.started(DaemonSupervisor::Clock::now());
    stableTimer_.start(supervisor_.times().stableAfter);
    // The previous process object (ended) is dropped; its pipes close with it.
    process_ = std::move(process);
    outputLines_ = OutputLines();
    WatcherStatus::shared().setInputPipe(process_->inputFd());
    WatcherStatus::shared().setIsRunning(true);
    sendWatchedDirectories();
}

QList<DaemonProcess::Variable> DaemonRunner::vouchFor(const QString& token) {
    QStringList trusted;
    if (ModelContainer* container = WatcherStatus::shared().modelContainer()) {
        // What waits is saved first; a token distrusted but not saved yet is left out all the same.
        container->save();
        for (const QString& earlier : trustedRuns(*container))
            if (!distrusted_.contains(earlier)) trusted << earlier;
        // Vouched for before it starts: a record it writes is never one we disown.
        trustRun(*container, token);
        container->save();
    }
    return {{kRunTokenVariable, token.toLatin1()}, {kTrustedRunsVariable, trusted.join(',').toLatin1()}};
}

void DaemonRunner::tellLostRecords() {
    ModelContainer* container = WatcherStatus::shared().modelContainer();
    if (!container) return;
    const QStringList lost =
        foldersThatLostTheirRecord(*container, watchedPaths(container->directories().records()),
                                   QString::fromStdString(common::defaultStateDirectory()));
    for (const QString& folder : lost) {
        const QString message = tr("The record of what was in %1 when Corvane last watched it is missing; "
                                   "anything planted there while Corvane was not running may go unreported")
                                    .arg(folder);
        // Marked as corvd marks its alerts, for the journal; what the disk named made visible.
        const QByteArray line = "Corvane: \xF0\x9F\x94\x94 " + visibleText(message).toUtf8() + "\n";
        [[maybe_unused]] const bool written = common::writeAll(STDERR_FILENO, std::string_view(line));
        emit alert(message);
    }
}

void DaemonRunner::distrustRun() {
    if (runToken_.isEmpty() || distrusted_.contains(runToken_)) return;
    distrusted_.insert(runToken_);
    if (ModelContainer* container = WatcherStatus::shared().modelContainer()) {
        corvane::distrustRun(*container, runToken_);
        container->save();  // a failure keeps it staged, and `distrusted_` covers the gap
    }
}

void DaemonRunner::watcherEnded() {
    WatcherStatus::shared().setIsRunning(false);
    stableTimer_.stop();
    if (process_ && !process_->exitedCleanly()) distrustRun();
    if (quitting_ || !process_) return;
    afterEnd(supervisor_.ended(DaemonSupervisor::Clock::now()), endReason());
}

QString DaemonRunner::endReason() const {
    if (const int number = process_->endSignal(); number > 0) {
        // The C library's own name, the same whatever the locale.
        const char* name = ::sigdescr_np(number);
        return tr("corvd ended by signal %1 (%2)")
            .arg(QString::number(number), name ? QString::fromUtf8(name) : QStringLiteral("?"));
    }
    const QString status = QString::number(process_->exitStatus());
    // A progress line says nothing of why it ended; an error line does. What the disk named
    // is shown with its hidden characters made visible.
    if (const auto error = corvdError(process_->lastErrorLine()))
        return tr("corvd exited with status %1: %2").arg(status, visibleText(*error));
    return tr("corvd exited with status %1").arg(status);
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
        auto finding = std::make_shared<Finding>(event.path, event.rule, event.severity, event.types);
        finding->setReplaced(event.replaced);
        container->findings().add(finding);
        emit findingRecorded(event, watchedFolderOf(event.path, watched));
    }
    container->save();  // one save per batch; a failure keeps them for the next try
}

}  // namespace corvane
