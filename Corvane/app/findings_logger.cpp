#include "app/findings_logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QSettings>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "app/watcher_status.h"
#include "models/directory.h"
#include "platform/journal.h"
#include "platform/own_file.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/model_container.h"

namespace corvane {

namespace {

constexpr int kBatch = 1000;
constexpr int kRetryMs = 5000;

}  // namespace

QString defaultFindingsLogPath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base directories are absolute paths; a relative one is ignored.
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + "/.local/state";
    return state + "/corvane/findings.jsonl";
}

QString settingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Corvane/Corvane.conf";
}

FindingsLog::Limits findingsLogLimits() {
    FindingsLog::Limits limits;
    const QString path = settingsPath();
    // QSettings opens its file blocking and through links: a FIFO there would hang the
    // start. One file, looked at first (no fallbacks to other places that are not looked at).
    if (setAsideUnlessOwnFile(path)) return limits;
    QSettings settings(path, QSettings::IniFormat);
    limits.fileBytes =
        std::max<qint64>(4096, settings.value("FindingsLog/fileBytes", limits.fileBytes).toLongLong());
    limits.keptFiles = std::max(1, settings.value("FindingsLog/keptFiles", limits.keptFiles).toInt());
    return limits;
}

// What the writer thread keeps: its connection to the store and how far it has written.
struct FindingsLogger::Writer {
    QString storePath;
    QString connection;
    std::shared_ptr<FindingsLog> log;
    bool stopped = false;  // after a failed write, until resumed
    // Set at quit: batches stop once this time has passed. What is left is in the store and
    // written at the next start: a backlog of a flood must not hold up the quit.
    std::atomic<std::int64_t> quitBy{0};
    struct stat opened {};  // the store file the connection reads

    QSqlDatabase database() {
        // A store deleted while open is written anew at its path: read the new file.
        struct stat now {};
        if (!connection.isEmpty() && ::stat(storePath.toLocal8Bit().constData(), &now) == 0 &&
            (now.st_ino != opened.st_ino || now.st_dev != opened.st_dev))
            close();
        if (connection.isEmpty()) {
            ::stat(storePath.toLocal8Bit().constData(), &opened);
            connection = "corvane-log-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", connection);
            db.setDatabaseName(storePath);
            db.open();
        }
        return QSqlDatabase::database(connection, false);
    }
    void close() {
        if (connection.isEmpty()) return;
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
        connection.clear();
    }
};

FindingsLogger::FindingsLogger(ModelContainer& container, const QString& path, FindingsLog::Limits limits,
                               QObject* parent)
    : QObject(parent),
      container_(container),
      log_(std::make_shared<FindingsLog>(path, QSysInfo::machineHostName(), currentUserName(), limits)),
      writer_(std::make_shared<Writer>()),
      worker_(new QObject()),
      retry_(new QTimer(this)) {
    // Read at once for where the log stopped: it must be a file of ours, not a FIFO.
    setAsideUnlessOwnFile(path);
    qint64 start = log_->lastId();
    // A log that went further than this store ever did was written from another store (a
    // damaged one set aside, a deleted one): this store's findings are all still to come.
    if (start >= container_.findings().nextId()) start = 0;
    // The writer starts from the same place: the file's tail is read once.
    log_->startAfter(start);
    writer_->storePath = container_.path();
    writer_->log = log_;
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.setObjectName("findings log");
    thread_.start();
    retry_->setSingleShot(true);
    retry_->setInterval(kRetryMs);
    connect(retry_, &QTimer::timeout, this, [this] {
        failing_ = false;
        // Something put in the log's place while running is set aside too, so the log goes on.
        setAsideUnlessOwnFile(log_->path());
        // On the writer's thread, before it reads again from the last whole line.
        QMetaObject::invokeMethod(worker_, [writer = writer_] {
            writer->log->resume();
            writer->stopped = false;
        });
        catchUp();
    });
    connect(&container_, &ModelContainer::saved, this, [this](ModelContainer::Table table) {
        if (table == ModelContainer::Table::Finding) catchUp();
    });
    catchUp();
}

FindingsLogger::~FindingsLogger() {
    writer_->quitBy = std::chrono::duration_cast<std::chrono::milliseconds>(
                          (std::chrono::steady_clock::now() + quitBudget_).time_since_epoch())
                          .count();
    // What was asked is written before the thread ends (its loop would drop it), within the
    // quit's budget, and the connection goes on the thread that made it.
    QMetaObject::invokeMethod(
        worker_, [writer = writer_] { writer->close(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void FindingsLogger::catchUp() {
    if (failing_) return;
    // The watched folders as they are now, for each finding's folder.
    QMetaObject::invokeMethod(
        worker_, [this, writer = writer_, directories = container_.directories().records()] {
            if (writer->stopped) return;
            for (;;) {
                const auto found =
                    FindingStore::storedAfterIn(writer->database(), writer->log->lastWritten(), kBatch);
                // A store that cannot be read now is read again at the next save.
                if (!found || found->empty()) return;
                std::vector<LoggedFinding> batch;
                batch.reserve(found->size());
                for (const FindingRef& finding : *found)
                    batch.push_back(loggedFinding(*finding, directories));
                QString error;
                const qint64 before = writer->log->lastWritten();
                const bool complete = writer->log->append(batch, &error);
                // The journal gets what the log got, once.
                for (const LoggedFinding& finding : batch) {
                    if (finding.id > before && finding.id <= writer->log->lastWritten())
                        sendToJournal(finding);
                }
                if (!complete) {
                    writer->stopped = true;  // a cut line was taken back; resumed from the last whole one
                    QMetaObject::invokeMethod(this, [this, error] { writeFailed(error); });
                    return;
                }
                QMetaObject::invokeMethod(this, [this, id = batch.back().id] { emit written(id); });
                if (static_cast<int>(found->size()) < kBatch) return;
                const std::int64_t quitBy = writer->quitBy.load();
                if (quitBy != 0 && std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                           .count() >= quitBy)
                    return;
            }
        });
}

void FindingsLogger::writeFailed(const QString& error) {
    if (failing_) return;
    std::fprintf(stderr, "Corvane: cannot write the findings log %s: %s\n", qPrintable(log_->path()),
                 qPrintable(error));
    failing_ = true;
    retry_->start();
}

}  // namespace corvane
