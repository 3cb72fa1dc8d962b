#pragma once

#include <QString>
#include <memory>

#include "store/model_container.h"

namespace corvane {

/// Creates the application's one model container at `path` (the XDG data location when
/// empty). Anything but a regular file of the user in the place of the store or its
/// journal files is set aside first (see `setAsideUnlessOwnFile`). A store that is damaged
/// (not a database, or failing SQLite's check) is set aside under a new name, named in
/// `setAside`, and a fresh one is made: nothing is deleted. Whenever something was set
/// aside, the watched folders come back into the store from what the damaged file still
/// gives up and from the folder list kept beside it, so that watching goes on; `restored`
/// says how many were added (-1 when nothing was set aside), and a line on standard error
/// says what happened. A container that still cannot be created (a store of another
/// version, an unwritable folder) ends the application with
/// "Could not create ModelContainer: <description>" on standard error. Main thread only.
std::unique_ptr<ModelContainer> makeModelContainerOrExit(const QString& path = {},
                                                         QString* setAside = nullptr,
                                                         qsizetype* restored = nullptr);

/// Whether the SQLite file at `path` is damaged: not a database, or failing its check.
bool storeIsDamaged(const QString& path);

}  // namespace corvane
