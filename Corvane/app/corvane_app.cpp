#include "app/corvane_app.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <cstdio>
#include <cstdlib>

#include "platform/own_file.h"
#include "store/directory_store.h"
#include "store/folder_list.h"

namespace corvane {

namespace {

void sayOnStderr(const QString& text) {
    const QByteArray line = text.toUtf8() + "\n";
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
}

// Sets aside whatever is in the place of the store or its journal files and is not a file
// of the user; the journal files of a store set aside go with it. True when any was.
bool setAsideStrangeStore(const QString& store) {
    bool any = false;
    for (const QString& suffix : {QString("-wal"), QString("-shm")})
        any = setAsideUnlessOwnFile(store + suffix) || any;
    const auto strange = setAsideUnlessOwnFile(store);
    if (!strange) return any;
    for (const QString& suffix : {QString("-wal"), QString("-shm")}) {
        if (!strange->aside.isEmpty() && QFile::exists(store + suffix))
            QFile::rename(store + suffix, strange->aside + suffix);
    }
    return true;
}

// Kept, with its journal, for whoever wants to look. The name it is kept as, or empty.
QString setAsideDamaged(const QString& store) {
    const QString aside = store + ".damaged-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
    bool moved = QFile::rename(store, aside);
    for (const QString& suffix : {QString("-wal"), QString("-shm")}) {
        if (QFile::exists(store + suffix)) moved = QFile::rename(store + suffix, aside + suffix) && moved;
    }
    return moved ? aside : QString();
}

// Adds the folders of `found` that `container` does not watch yet and saves them. How many
// were added, or -1 when they could not be saved.
qsizetype restoreFolders(ModelContainer& container, const std::vector<DirectoryRef>& found) {
    QStringList present;
    for (const DirectoryRef& directory : container.directories().records())
        present << directory->url().toString();
    qsizetype added = 0;
    for (const DirectoryRef& folder : found) {
        if (present.contains(folder->url().toString())) continue;
        present << folder->url().toString();
        container.directories().add(folder);
        ++added;
    }
    return added == 0 || container.save() ? added : -1;
}

// Says whether the folders came back: `added` of them (-1: could not be saved), `watched` now.
QString foldersLine(qsizetype added, qsizetype watched) {
    if (added < 0) return "the watched folders could not be restored into it; add them again";
    if (watched == 0) return "no watched folder could be restored; add them again";
    return QString("%1 watched folder%2 restored, %3 watched")
        .arg(added)
        .arg(added == 1 ? " was" : "s were")
        .arg(watched);
}

}  // namespace

bool storeIsDamaged(const QString& path) {
    if (!QFileInfo(path).isFile()) return false;
    const QString name = "corvane-store-check-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool damaged = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        QSqlQuery check(db);
        damaged = !db.open() || !check.exec("PRAGMA quick_check") || !check.next() ||
                  check.value(0).toString() != "ok";
        check.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return damaged;
}

std::unique_ptr<ModelContainer> makeModelContainerOrExit(const QString& path, QString* setAside,
                                                         qsizetype* restored) {
    const QString store = path.isEmpty() ? ModelContainer::defaultStorePath() : path;
    // Read before the store is opened: opening writes the list anew from what the store holds.
    std::vector<DirectoryRef> found = readFolderList(store);
    QString what;  // what happened to the store, when its folders may have gone with it
    if (setAsideStrangeStore(store)) {
        what = "goes on without what was set aside";
    } else if (!found.empty() && !QFileInfo::exists(store)) {
        // Deleted behind our back: a store gone must not mean watching gone.
        what = "was missing and is made anew";
    }
    auto created = ModelContainer::create(store);
    if (std::holds_alternative<QString>(created) && storeIsDamaged(store)) {
        if (const QString aside = setAsideDamaged(store); !aside.isEmpty()) {
            // What the damaged file still holds, then what the list adds to it.
            std::vector<DirectoryRef> salvaged = salvageFolders(aside);
            salvaged.insert(salvaged.end(), found.begin(), found.end());
            found = std::move(salvaged);
            what = "is damaged; it is kept as " + aside + " and a new one is used";
            if (setAside) *setAside = aside;
            created = ModelContainer::create(store);
        }
    }
    if (auto* error = std::get_if<QString>(&created)) {
        sayOnStderr("Could not create ModelContainer: " + *error);
        std::exit(1);
    }
    auto container = std::move(std::get<std::unique_ptr<ModelContainer>>(created));
    if (restored) *restored = -1;
    if (what.isEmpty()) return container;
    const qsizetype added = restoreFolders(*container, found);
    sayOnStderr("Corvane: the store " + store + " " + what + "; " +
                foldersLine(added, static_cast<qsizetype>(container->directories().records().size())));
    if (restored) *restored = std::max<qsizetype>(added, 0);
    return container;
}

}  // namespace corvane
