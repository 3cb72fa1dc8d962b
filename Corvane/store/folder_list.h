#pragma once

#include <QSqlDatabase>
#include <QString>
#include <vector>

#include "models/directory.h"

namespace corvane {

/// The watched folders kept a second time, apart from the store: "folders.list" beside
/// it, one folder a line (its URL, fully encoded, a tab and its four flags as digits),
/// mode 0600. A store that has to be set aside (damaged, or something else in its place)
/// takes the folders with it; this list brings them back into the new one.

/// The list's path for the store at `storePath`.
QString folderListPath(const QString& storePath);

/// Writes the folders `db` holds to the list of the store at `storePath`, whole or not at
/// all (a new file renamed over the old one), unless the list already says the same.
/// False (with `error`) when it cannot be written. Thread of `db`.
bool writeFolderList(QSqlDatabase db, const QString& storePath, QString* error = nullptr);

/// The folders in the list of the store at `storePath`; none when it is missing, not a
/// file of the user, or unreadable. Lines that are not a folder are skipped. Any thread.
std::vector<DirectoryRef> readFolderList(const QString& storePath);

/// The folders a damaged store at `path` still gives up, read through SQLite without
/// writing to it; none when its table cannot be read. Any thread.
std::vector<DirectoryRef> salvageFolders(const QString& path);

}  // namespace corvane
