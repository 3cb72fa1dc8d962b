/*
 * Compares the record files on disk with the marks kept from an earlier call, and reports the
 * folders whose mark has no file behind it any more. Marks are read from saved rows but changed
 * through staged statements, so a second call before the save still sees the old marks.
 */
#include "store/recorded_folders.h"

#include <sys/stat.h>

#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include "state_files.h"
#include "store/model_container.h"

namespace corvane {

namespace {

// One metadata row per folder whose record was seen, so a store made anew marks none.
const QString kRecordedPrefix = QStringLiteral("recorded:");

// SQLite counts characters from 1: the prefix has nine, so the folder starts at 10. A failed query
// gives an empty set, so no folder is reported as lost.
QSet<QString> markedFolders(const ModelContainer& container) {
    QSqlQuery query(container.database());
    query.setForwardOnly(true);
    QSet<QString> folders;
    if (!query.exec(QString("SELECT substr(key, %1) FROM Metadata WHERE key GLOB '%2*'")
                        .arg(kRecordedPrefix.size() + 1)
                        .arg(kRecordedPrefix)))
        return folders;
    while (query.next()) folders.insert(query.value(0).toString());
    return folders;
}

// Not followed: a link or a FIFO in its place is no record corvd would read.
bool hasRecord(const QString& stateDirectory, const QString& folder) {
    const std::string file = common::stateFileFor(stateDirectory.toStdString(), folder.toStdString());
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void stageMark(ModelContainer& container, const QString& folder, bool marked) {
    container.stage(ModelContainer::Table::Metadata,
                    marked ? "INSERT OR REPLACE INTO Metadata (key, value) VALUES (?, '1')"
                           : "DELETE FROM Metadata WHERE key = ?",
                    [key = kRecordedPrefix + folder](QSqlQuery& query) { query.addBindValue(key); });
}

}  // namespace

QStringList foldersThatLostTheirRecord(ModelContainer& container, const QStringList& folders,
                                       const QString& stateDirectory) {
    if (stateDirectory.isEmpty()) return {};
    const QSet<QString> marked = markedFolders(container);
    QStringList lost;
    for (const QString& folder : folders) {
        const bool recorded = hasRecord(stateDirectory, folder);
        // Mark and disk agree, so nothing changes. A record without a mark gains one; a mark
        // without a record is reported and dropped.
        if (recorded == marked.contains(folder)) continue;
        if (!recorded) lost << folder;
        stageMark(container, folder, recorded);
    }
    // Folders no longer listed lose their mark without being reported, so one added again later
    // starts as never recorded.
    for (const QString& folder : marked) {
        if (!folders.contains(folder)) stageMark(container, folder, false);
    }
    return lost;
}

}  // namespace corvane
