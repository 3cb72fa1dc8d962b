#include "store/model_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/own_file.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/folder_list.h"

namespace corvane {

namespace {

// Each step takes a store of version `from` to the next one; a store is taken through
// every step from its own version on, in the transaction that opens it.
struct SchemaStep {
    const char* from;
    const char* statement;
};
constexpr SchemaStep kSchemaSteps[] = {
    // 1.0.0 had no acknowledged state: every finding it kept is new.
    {"1.0.0", "ALTER TABLE Finding ADD COLUMN acknowledged INTEGER NOT NULL DEFAULT 0"},
    // Before 1.2.0 nothing said whether a file took the place of another.
    {"1.1.0", "ALTER TABLE Finding ADD COLUMN replaced INTEGER NOT NULL DEFAULT 0"},
};

bool exec(QSqlDatabase& db, const QString& statement, QString* error) {
    QSqlQuery query(db);
    if (query.exec(statement)) return true;
    *error = query.lastError().text();
    return false;
}

// The version a store says it has; empty for a store without one (new or empty).
QString storedVersion(QSqlDatabase& db) {
    QSqlQuery version(db);
    if (version.exec("SELECT value FROM Metadata WHERE key = 'schemaVersion'") && version.next())
        return version.value(0).toString();
    return {};
}

bool setVersion(QSqlDatabase& db, const QString& version, QString* error) {
    QSqlQuery query(db);
    query.prepare("INSERT OR REPLACE INTO Metadata (key, value) VALUES ('schemaVersion', ?)");
    query.addBindValue(version);
    if (query.exec()) return true;
    *error = query.lastError().text();
    return false;
}

}  // namespace

// Copies the journal's pages into the store on a thread of its own. A checkpoint writes
// and syncs megabytes; left to the connection that saves, it would now and then hold up
// the main thread for tens of milliseconds in the middle of a flood.
class ModelContainer::Checkpointer : public QObject {
  public:
    explicit Checkpointer(QString path) : path_(std::move(path)) {}

    // Runs on the checkpoint thread. A connection of its own for each checkpoint: they are
    // rare, and a store written anew after a deletion is then the one checkpointed.
    void checkpoint() {
        const QString name = "corvane-checkpoint-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(path_);
            if (db.open()) {
                QSqlQuery query(db);
                query.exec("PRAGMA wal_checkpoint(PASSIVE)");
                query.finish();
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(name);
        pending_ = false;
    }

    std::atomic<bool> pending_ = false;

  private:
    QString path_;
};

QString ModelContainer::defaultStorePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/default.store";
}

std::variant<std::unique_ptr<ModelContainer>, QString> ModelContainer::create(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return QString("cannot create the folder %1").arg(folder);
    const QString name = "corvane-store-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // SQLite follows links and waits on a FIFO: such a store is refused before it is opened
    // (the application sets it aside first).
    for (const QString& file : {path, path + "-wal", path + "-shm"}) {
        if (const QString what = notOwnFile(file); !what.isEmpty())
            return QString("%1 is %2, not a file of ours").arg(file, what);
    }
    std::unique_ptr<ModelContainer> container(new ModelContainer(path, name));
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
    db.setDatabaseName(path);
    if (!db.open()) return db.lastError().text();
    QString error;
    // A store of a version this build cannot read is refused before anything in it is touched.
    const QString version = storedVersion(db);
    const auto firstStep = std::find_if(std::begin(kSchemaSteps), std::end(kSchemaSteps),
                                        [&](const SchemaStep& step) { return version == step.from; });
    if (!version.isEmpty() && version != kSchemaVersion && firstStep == std::end(kSchemaSteps)) {
        return QString("the store %1 has schema version %2, not %3").arg(path, version, kSchemaVersion);
    }
    // WAL with a transaction per save: a kill at any moment leaves the last saved state.
    // The saving connection checkpoints only when the checkpoint thread falls far behind.
    for (const QString& statement : {QString("PRAGMA journal_mode=WAL"), QString("PRAGMA synchronous=NORMAL"),
                                     QString("PRAGMA wal_autocheckpoint=%1").arg(kCheckpointPages * 8),
                                     // Once checkpointed, the journal starts again from nothing,
                                     // so its size says how much waits.
                                     QString("PRAGMA journal_size_limit=0")}) {
        if (!exec(db, statement, &error)) return error;
    }
    // Creating the tables and stepping an older schema forward happen together or not at all.
    if (!db.transaction()) return db.lastError().text();
    const auto fail = [&](const QString& why) {
        db.rollback();
        return why;
    };
    for (const QString& statement :
         {QString("CREATE TABLE IF NOT EXISTS Metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
          DirectoryStore::createStatement(), FindingStore::createStatement()}) {
        if (!exec(db, statement, &error)) return fail(error);
    }
    // An older store takes every step from its own version on.
    for (auto step = firstStep; step != std::end(kSchemaSteps); ++step) {
        if (!exec(db, step->statement, &error)) return fail(error);
    }
    for (const QString& statement : FindingStore::indexStatements()) {
        if (!exec(db, statement, &error)) return fail(error);
    }
    if (version != kSchemaVersion && !setVersion(db, kSchemaVersion, &error)) return fail(error);
    if (!db.commit()) return fail(db.lastError().text());

    container->findings_ = std::make_unique<FindingStore>(*container);
    container->directories_ = std::make_unique<DirectoryStore>(*container);
    if (!container->findings_->load(&error) || !container->directories_->load(&error)) return error;
    // A store that came from before the list kept one gets it now; an empty store leaves a
    // list alone, which may be all that is left of a store set aside.
    if (!container->directories_->records().empty()) writeFolderList(db, path);
    container->keepReserve();
    container->checkpointer_ = std::make_unique<Checkpointer>(path);
    container->checkpointer_->moveToThread(&container->checkpointThread_);
    container->checkpointThread_.setObjectName("corvane-checkpoint");
    container->checkpointThread_.start();
    return container;
}

ModelContainer::ModelContainer(QString path, QString connectionName)
    : path_(std::move(path)), connectionName_(std::move(connectionName)) {}

void ModelContainer::watchOtherWriters() {
    if (journalWatch_) return;
    journalWatch_ = std::make_unique<QFileSystemWatcher>();
    // Our own saves write the journal too; the data version tells theirs from ours. Looked
    // at once per burst of writes: a burst of findings is thousands of them.
    otherWritersSoon_ = new QTimer(this);
    otherWritersSoon_->setSingleShot(true);
    otherWritersSoon_->setInterval(std::chrono::milliseconds(50));
    connect(otherWritersSoon_, &QTimer::timeout, this, &ModelContainer::checkOtherWriters);
    connect(journalWatch_.get(), &QFileSystemWatcher::fileChanged, this, [this] {
        if (!otherWritersSoon_->isActive()) otherWritersSoon_->start();
    });
    // The journal can be replaced (a store written anew), so the watch is looked after, and
    // a slow poll covers what the watch misses.
    otherWritersPoll_ = new QTimer(this);
    otherWritersPoll_->setInterval(std::chrono::seconds(3));
    connect(otherWritersPoll_, &QTimer::timeout, this, &ModelContainer::checkOtherWriters);
    otherWritersPoll_->start();
    checkOtherWriters();
}

void ModelContainer::checkOtherWriters() {
    const QString journal = path_ + "-wal";
    if (journalWatch_ && !journalWatch_->files().contains(journal) && QFileInfo::exists(journal))
        journalWatch_->addPath(journal);
    QSqlQuery query(database());
    // Changes only when another connection commits, in this process or another.
    if (!query.exec("PRAGMA data_version") || !query.next()) return;
    const qint64 version = query.value(0).toLongLong();
    query.finish();
    const qint64 before = std::exchange(dataVersion_, version);
    if (before < 0 || before == version) return;  // the first look, or nothing new
    emit changedElsewhere();
}

ModelContainer::~ModelContainer() {
    if (checkpointThread_.isRunning()) {
        checkpointThread_.quit();
        checkpointThread_.wait();
    }
    // What is staged reaches the disk at quit: on a full disk the reserve is given up to
    // make room for it. While running, a failed save is only tried again, so the reserve
    // is still there for the quit.
    if (!save() && releaseReserve()) save();
    directories_.reset();
    findings_.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

QSqlDatabase ModelContainer::database() const {
    return QSqlDatabase::database(connectionName_, false);
}

void ModelContainer::stage(Table table, QString statement, std::function<void(QSqlQuery&)> bind) {
    pending_.push_back(Change{table, std::move(statement), std::move(bind)});
    scheduleSave(std::chrono::milliseconds(0));
}

void ModelContainer::scheduleSave(std::chrono::milliseconds delay) {
    if (saveScheduled_) return;
    // What a view or the delegate stages reaches the disk soon. A save that fails (a full
    // disk) keeps its changes and is tried again a little later.
    saveScheduled_ = true;
    QTimer::singleShot(delay, this, [this] {
        saveScheduled_ = false;
        if (!save()) scheduleSave(std::chrono::seconds(5));
    });
}

bool ModelContainer::save(QString* error) {
    if (pending_.empty()) return true;
    QString failure;
    if (!trySave(&failure)) {
        if (!saveFailing_) {
            std::fprintf(stderr,
                         "Corvane: could not save to the store, keeping %zu changes to try again: %s\n",
                         pending_.size(), failure.toLocal8Bit().constData());
            saveFailing_ = true;
        }
        if (error) *error = failure;
        return false;
    }
    if (saveFailing_) std::fprintf(stderr, "Corvane: saved to the store again\n");
    saveFailing_ = false;
    bool directories = false;
    bool findings = false;
    for (const Change& change : pending_) {
        directories = directories || change.table == Table::Directory;
        findings = findings || change.table == Table::Finding;
    }
    pending_.clear();
    if (directories) keepFolderList();
    keepReserve();
    scheduleCheckpoint();
    if (directories) emit this->saved(Table::Directory);
    if (findings) emit this->saved(Table::Finding);
    return true;
}

bool ModelContainer::trySave(QString* error) {
    QSqlDatabase db = database();
    if (!reviveIfDeleted()) {
        *error = "the store file was deleted and could not be written anew";
        return false;
    }
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    QString failure;
    {
        // Each statement is prepared once per save, however many changes use it.
        QHash<QString, QSqlQuery> prepared;
        for (const Change& change : pending_) {
            auto it = prepared.find(change.statement);
            if (it == prepared.end()) {
                it = prepared.insert(change.statement, QSqlQuery(db));
                if (!it->prepare(change.statement)) {
                    failure = it->lastError().text();
                    break;
                }
            }
            change.bind(*it);
            if (!it->exec()) {
                failure = it->lastError().text();
                break;
            }
        }
    }
    if (failure.isEmpty() && !db.commit()) failure = db.lastError().text();
    if (failure.isEmpty()) return true;
    db.rollback();
    *error = failure;
    return false;
}

void ModelContainer::keepFolderList() {
    QString error;
    const bool kept = writeFolderList(database(), path_, &error);
    if (!kept && !folderListFailing_)
        std::fprintf(stderr, "Corvane: cannot keep the list of watched folders: %s\n",
                     error.toLocal8Bit().constData());
    folderListFailing_ = !kept;
}

void ModelContainer::setReserveSize(qint64 bytes) {
    reserveSize_ = bytes;
    if (bytes <= 0) {
        releaseReserve();
    } else {
        reserveKept_ = false;
        keepReserve();
    }
}

void ModelContainer::keepReserve() {
    if (reserveKept_ || reserveSize_ <= 0) return;
    const QByteArray file = QFile::encodeName(reservePath());
    // A FIFO in its place would hang the open; anything but a file of ours is left alone.
    const int fd = openOwnFile(reservePath(), O_WRONLY | O_CREAT);
    if (fd < 0) return;
    // Real blocks, not a sparse file: giving it up must free space on the disk. A small
    // disk gets a smaller reserve rather than none.
    for (qint64 size = reserveSize_; size >= 256 * 1024 && !reserveKept_; size /= 2) {
        reserveKept_ = ::ftruncate(fd, 0) == 0 && ::posix_fallocate(fd, 0, size) == 0;
    }
    ::close(fd);
    if (!reserveKept_) ::unlink(file.constData());  // no room now; tried again after the next save
}

bool ModelContainer::releaseReserve() {
    const bool had = reserveKept_ || QFile::exists(reservePath());
    reserveKept_ = false;
    return had && QFile::remove(reservePath());
}

bool ModelContainer::checkpointPending() const {
    return checkpointer_ && checkpointer_->pending_;
}

void ModelContainer::scheduleCheckpoint() {
    if (!checkpointer_ || checkpointer_->pending_) return;
    struct stat st {};
    const QByteArray wal = QFile::encodeName(path_ + "-wal");
    if (::stat(wal.constData(), &st) != 0 || st.st_size < kCheckpointPages * 4096) return;
    checkpointer_->pending_ = true;
    QMetaObject::invokeMethod(
        checkpointer_.get(), [worker = checkpointer_.get()] { worker->checkpoint(); }, Qt::QueuedConnection);
}

bool ModelContainer::reviveIfDeleted() {
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) == 0) return true;
    if (errno != ENOENT) return true;
    const QString folder = QFileInfo(path_).absolutePath();
    const QString fresh = path_ + ".new";
    QFile::remove(fresh);
    if (!QDir().mkpath(folder)) return false;
    QSqlDatabase db = database();
    {
        // A complete copy of what the open connection sees, written to a new file.
        QSqlQuery copy(db);
        copy.prepare("VACUUM INTO ?");
        copy.addBindValue(fresh);
        if (!copy.exec()) return false;
    }
    // Closing checkpoints into the deleted file and removes its journal files; only then
    // may a new file take the name.
    db.close();
    if (!QFile::rename(fresh, path_) || !db.open()) return false;
    for (const QString& statement :
         {QString("PRAGMA journal_mode=WAL"), QString("PRAGMA synchronous=NORMAL")}) {
        QSqlQuery query(db);
        if (!query.exec(statement)) return false;
    }
    std::fprintf(stderr, "Corvane: the store %s was deleted while in use; it is written anew\n",
                 QFile::encodeName(path_).constData());
    return true;
}

}  // namespace corvane
