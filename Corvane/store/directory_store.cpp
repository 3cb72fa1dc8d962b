#include "store/directory_store.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "store/model_container.h"
#include "store/table_columns.h"

namespace corvane {

namespace {

// A watched folder, column by column; rows are read by these positions.
struct DirectoryColumn {
    enum : int { Id, Url, NewFiles, NewDirectories, Repository, PromptFolder };
};
constexpr Column kDirectoryColumns[] = {
    {"id", "INTEGER PRIMARY KEY"},         {"url", "TEXT NOT NULL"},
    {"watchNewFiles", "INTEGER NOT NULL"}, {"watchNewDirectories", "INTEGER NOT NULL"},
    {"isRepository", "INTEGER NOT NULL"},  {"isPromptFolder", "INTEGER NOT NULL"},
};
static_assert(std::size(kDirectoryColumns) == DirectoryColumn::PromptFolder + 1);

// The identifier the next folder gets: above the table's and above every one given before.
constexpr const char* kNextId =
    "MAX(COALESCE((SELECT MAX(id) + 1 FROM Directory), 1), "
    "COALESCE((SELECT CAST(value AS INTEGER) FROM Metadata WHERE key = 'directoryIdsFrom'), 1))";

}  // namespace

DirectoryStore::DirectoryStore(ModelContainer& container) : QObject(nullptr), container_(container) {
    connect(&container_, &ModelContainer::saved, this, [this](ModelContainer::Table table) {
        if (table == ModelContainer::Table::Directory) reload();
    });
    // A folder added or removed by another process (the command line) shows at once.
    connect(&container_, &ModelContainer::changedElsewhere, this, &DirectoryStore::reload);
}

void DirectoryStore::reload() {
    QString error;
    const std::vector<DirectoryRef> before = records_;
    if (!load(&error)) return;
    // Identifiers are never given twice, but a folder is compared whole all the same.
    const bool same = std::equal(before.begin(), before.end(), records_.begin(), records_.end(),
                                 [](const DirectoryRef& a, const DirectoryRef& b) {
                                     return a->persistentModelID() == b->persistentModelID() &&
                                            a->url() == b->url() &&
                                            a->watchNewFiles() == b->watchNewFiles() &&
                                            a->watchNewDirectories() == b->watchNewDirectories();
                                 });
    if (!same) emit changed();
}

QString DirectoryStore::createStatement() {
    return createTableStatement("Directory", kDirectoryColumns);
}

DirectoryRef DirectoryStore::read(const QSqlQuery& query) {
    auto d = std::make_shared<Directory>(QUrl(query.value(DirectoryColumn::Url).toString(), QUrl::StrictMode),
                                         query.value(DirectoryColumn::NewFiles).toBool(),
                                         query.value(DirectoryColumn::NewDirectories).toBool(),
                                         query.value(DirectoryColumn::Repository).toBool(),
                                         query.value(DirectoryColumn::PromptFolder).toBool());
    d->setPersistentModelID({"Directory", query.value(DirectoryColumn::Id).toLongLong()});
    return d;
}

bool DirectoryStore::load(QString* error) {
    QSqlQuery query(container_.database());
    query.setForwardOnly(true);
    if (!query.exec(QString("SELECT %1 FROM Directory ORDER BY id").arg(columnList(kDirectoryColumns)))) {
        *error = query.lastError().text();
        return false;
    }
    std::vector<DirectoryRef> records;
    while (query.next()) records.push_back(read(query));
    records_ = std::move(records);
    // Identifiers only grow: one handed out in this run is never handed out again.
    if (!records_.empty())
        nextRowId_ = std::max<qint64>(nextRowId_, records_.back()->persistentModelID().rowId + 1);
    return true;
}

void DirectoryStore::add(const DirectoryRef& directory) {
    // Another process (the command line) may have added folders since the last load.
    QSqlQuery top(container_.database());
    if (top.exec(QString("SELECT %1").arg(kNextId)) && top.next())
        nextRowId_ = std::max<qint64>(nextRowId_, top.value(0).toLongLong());
    directory->setPersistentModelID({"Directory", nextRowId_++});
    // The identifier is settled in the saving transaction, where no other process writes:
    // above every one given so far, here or elsewhere, and never one of a removed folder
    // (a folder removed and another added before anyone reads the table again would
    // otherwise look unchanged).
    container_.stage(ModelContainer::Table::Directory,
                     insertStatement("Directory", kDirectoryColumns, QString("MAX(?, %1)").arg(kNextId)),
                     [kept = directory](QSqlQuery& query) {
                         query.addBindValue(QVariant::fromValue<qlonglong>(kept->persistentModelID().rowId));
                         // The URL is kept in its encoded form, which round-trips every path exactly.
                         query.addBindValue(kept->url().toString(QUrl::FullyEncoded));
                         query.addBindValue(kept->watchNewFiles());
                         query.addBindValue(kept->watchNewDirectories());
                         query.addBindValue(kept->isRepository());
                         query.addBindValue(kept->isPromptFolder());
                     });
    keepHighWater();
}

void DirectoryStore::keepHighWater() {
    container_.stage(
        ModelContainer::Table::Directory,
        QString("INSERT OR REPLACE INTO Metadata (key, value) VALUES ('directoryIdsFrom', %1)").arg(kNextId),
        [](QSqlQuery&) {});
}

void DirectoryStore::remove(const PersistentIdentifier& id) {
    keepHighWater();  // before the row goes: its identifier stays given
    container_.stage(
        ModelContainer::Table::Directory, "DELETE FROM Directory WHERE id = ?",
        [rowId = id.rowId](QSqlQuery& query) { query.addBindValue(QVariant::fromValue<qlonglong>(rowId)); });
}

}  // namespace corvane
