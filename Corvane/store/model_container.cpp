#include "store/model_container.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include "store/model_context.h"
#include "store/model_traits.h"

namespace corvane {

namespace {

template <typename Model>
QString createTableStatement() {
    QStringList columns = {"id INTEGER PRIMARY KEY"};
    const QStringList names = ModelTraits<Model>::columns();
    const QStringList types = ModelTraits<Model>::columnTypes();
    for (int i = 0; i < names.size(); ++i) columns << names[i] + " " + types[i] + " NOT NULL";
    return QString("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(ModelTraits<Model>::entity, columns.join(", "));
}

bool exec(QSqlDatabase& db, const QString& statement, QString* error) {
    QSqlQuery query(db);
    if (query.exec(statement)) return true;
    *error = query.lastError().text();
    return false;
}

}  // namespace

QString ModelContainer::defaultStorePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/default.store";
}

std::variant<std::unique_ptr<ModelContainer>, QString> ModelContainer::create(const Schema& schema,
                                                                               const QString& path) {
    if (schema.models != QStringList{"Directory", "Finding"}) return QString("unknown models in schema");
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return QString("cannot create the folder %1").arg(folder);
    const QString name = "corvane-store-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<ModelContainer> container(new ModelContainer(path, name));
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
    db.setDatabaseName(path);
    if (!db.open()) return db.lastError().text();
    QString error;
    // A store of another version is refused before anything in it is touched.
    {
        QSqlQuery version(db);
        if (version.exec("SELECT value FROM Metadata WHERE key = 'schemaVersion'") && version.next() &&
            version.value(0).toString() != schema.version) {
            return QString("the store %1 has schema version %2, not %3")
                .arg(path, version.value(0).toString(), schema.version);
        }
    }
    // WAL with a transaction per save: a kill at any moment leaves the last saved state.
    for (const QString& statement :
         {QString("PRAGMA journal_mode=WAL"), QString("PRAGMA synchronous=NORMAL"),
          QString("CREATE TABLE IF NOT EXISTS Metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
          createTableStatement<Directory>(), createTableStatement<Finding>(),
          // The findings panel asks for the newest findings; without this it would scan all.
          QString("CREATE INDEX IF NOT EXISTS FindingByTimestamp ON Finding (timestamp)")}) {
        if (!exec(db, statement, &error)) return error;
    }
    QSqlQuery version(db);
    version.exec("SELECT value FROM Metadata WHERE key = 'schemaVersion'");
    if (version.next()) {
        if (version.value(0).toString() != schema.version) {
            return QString("the store %1 has schema version %2, not %3").arg(path, version.value(0).toString(), schema.version);
        }
    } else {
        QSqlQuery insert(db);
        insert.prepare("INSERT INTO Metadata (key, value) VALUES ('schemaVersion', ?)");
        insert.addBindValue(schema.version);
        if (!insert.exec()) return insert.lastError().text();
    }
    for (const QString& entity : schema.models) {
        QSqlQuery max(db);
        if (!max.exec("SELECT COALESCE(MAX(id), 0) FROM " + entity) || !max.next()) return max.lastError().text();
        container->nextRowIds_[entity] = max.value(0).toLongLong() + 1;
    }
    return container;
}

ModelContainer::ModelContainer(QString path, QString connectionName)
    : path_(std::move(path)), connectionName_(std::move(connectionName)) {
    main_ = std::make_unique<ModelContext>(*this, ModelContext::Kind::Main);
}

ModelContainer::~ModelContainer() {
    main_->save();
    main_.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

std::unique_ptr<ModelContext> ModelContainer::makeContext() {
    return std::make_unique<ModelContext>(*this, ModelContext::Kind::Fresh);
}

QSqlDatabase ModelContainer::database() const { return QSqlDatabase::database(connectionName_, false); }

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
    for (const QString& statement : {QString("PRAGMA journal_mode=WAL"), QString("PRAGMA synchronous=NORMAL")}) {
        QSqlQuery query(db);
        if (!query.exec(statement)) return false;
    }
    std::fprintf(stderr, "Corvane: the store %s was deleted while in use; it is written anew\n",
                 QFile::encodeName(path_).constData());
    return true;
}

std::int64_t ModelContainer::nextRowId(const QString& entity) { return nextRowIds_[entity]++; }

}  // namespace corvane
