#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

class ModelContainer;

/// Looks, before corvd starts, at the catch-up record of each watched folder of `folders`
/// in `stateDirectory` (lstat, never followed, never opened) and keeps in the store's
/// metadata which folders had one (a row "recorded:<folder>" each). Returns the folders
/// that had a record when Corvane last started corvd and have none now (missing, or not a
/// regular file): without it corvd takes the folder as new and reports nothing planted
/// meanwhile. Their marks are forgotten, since the run about to start writes a fresh
/// record, and so are the marks of folders no longer among `folders`. A folder never
/// recorded returns nothing. With an empty `stateDirectory` nothing is looked at or
/// changed. Stages the changes; the caller saves. Main thread only.
QStringList foldersThatLostTheirRecord(ModelContainer& container, const QStringList& folders,
                                       const QString& stateDirectory);

}  // namespace corvane
