#include "app/findings_logger.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>
#include <cstdio>

#include "models/directory.h"
#include "platform/journal.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/model_container.h"

namespace corvane {

namespace {

constexpr int kBatch = 1000;
constexpr int kRetryMs = 5000;

QString userName() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(::getuid());
}

// The watched folder `path` lies in: the longest that holds it.
QString folderOf(const QString& path, const std::vector<DirectoryRef>& directories) {
    QString best;
    for (const DirectoryRef& directory : directories) {
        QString folder = directory->path();
        while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
        const bool holds = path == folder || path.startsWith(folder == "/" ? folder : folder + '/');
        if (holds && folder.size() > best.size()) best = folder;
    }
    return best;
}

}  // namespace

QString defaultFindingsLogPath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base directories are absolute paths; a relative one is ignored.
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + "/.local/state";
    return state + "/corvane/findings.jsonl";
}

FindingsLog::Limits findingsLogLimits() {
    QSettings settings("Corvane", "Corvane");
    FindingsLog::Limits limits;
    limits.fileBytes =
        std::max<qint64>(4096, settings.value("FindingsLog/fileBytes", limits.fileBytes).toLongLong());
    limits.keptFiles = std::max(1, settings.value("FindingsLog/keptFiles", limits.keptFiles).toInt());
    return limits;
}

FindingsLogger::FindingsLogger(ModelContainer& container, const QString& path, FindingsLog::Limits limits,
                               QObject* parent)
    : QObject(parent),
      container_(container),
      log_(std::make_shared<FindingsLog>(path, QSysInfo::machineHostName(), userName(), limits)),
      writer_(new QObject()),
      retry_(new QTimer(this)) {
    handedThrough_ = log_->lastId();
    // A log that went further than this store ever did was written from another store (a
    // damaged one set aside, a deleted one): this store's findings are all still to come.
    if (handedThrough_ >= container_.findings().nextId()) handedThrough_ = 0;
    // The writer starts from the same place: the file's tail is read once.
    log_->startAfter(handedThrough_);
    writer_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, writer_, &QObject::deleteLater);
    thread_.setObjectName("findings log");
    thread_.start();
    retry_->setSingleShot(true);
    retry_->setInterval(kRetryMs);
    connect(retry_, &QTimer::timeout, this, [this] {
        failing_ = false;
        // On the writer's thread, before the findings handed over again.
        QMetaObject::invokeMethod(writer_, [log = log_] { log->resume(); });
        catchUp();
    });
    connect(&container_, &ModelContainer::saved, this, [this](ModelContainer::Table table) {
        if (table == ModelContainer::Table::Finding) catchUp();
    });
    catchUp();
}

FindingsLogger::~FindingsLogger() {
    // The batches handed over are written before the thread ends (its loop would drop them).
    QMetaObject::invokeMethod(
        writer_, [] {}, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void FindingsLogger::catchUp() {
    if (failing_) return;
    for (;;) {
        const auto found = container_.findings().storedAfter(handedThrough_, kBatch);
        if (!found || found->empty()) return;
        const std::vector<DirectoryRef>& directories = container_.directories().records();
        std::vector<LoggedFinding> batch;
        batch.reserve(found->size());
        for (const FindingRef& finding : *found) {
            batch.push_back({finding->persistentModelID().rowId, finding->path(), finding->eventTypes(),
                             finding->ruleName(), finding->severity(), finding->timestamp(),
                             folderOf(finding->path(), directories)});
        }
        handedThrough_ = batch.back().id;
        QMetaObject::invokeMethod(writer_, [this, log = log_, batch = std::move(batch)] {
            QString error;
            const qint64 before = log->lastWritten();
            const bool complete = log->append(batch, &error);
            // The journal gets what the log got, once.
            for (const LoggedFinding& finding : batch) {
                if (finding.id > before && finding.id <= log->lastWritten()) sendToJournal(finding);
            }
            if (complete) {
                QMetaObject::invokeMethod(this, [this, id = batch.back().id] { emit written(id); });
            } else {
                const qint64 whole = log->lastWritten();  // a cut line was taken back
                QMetaObject::invokeMethod(this, [this, whole, error] { writeFailed(whole, error); });
            }
        });
        if (static_cast<int>(found->size()) < kBatch) return;
    }
}

void FindingsLogger::writeFailed(qint64 lastWhole, const QString& error) {
    if (failing_) return;
    std::fprintf(stderr, "Corvane: cannot write the findings log %s: %s\n", qPrintable(log_->path()),
                 qPrintable(error));
    failing_ = true;
    handedThrough_ = lastWhole;
    retry_->start();
}

}  // namespace corvane
