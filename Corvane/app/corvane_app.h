#pragma once

#include <QString>
#include <memory>

#include "store/model_container.h"

namespace corvane {

/// Creates the application's one model container at `path` (the XDG data location when
/// empty). A store that is damaged (not a database, or failing SQLite's check) is set
/// aside under a new name, named in `setAside`, and a fresh one is made: nothing is
/// deleted, and watching goes on. A container that still cannot be created (a store of
/// another version, an unwritable folder) ends the application with
/// "Could not create ModelContainer: <description>" on standard error.
std::unique_ptr<ModelContainer> makeModelContainerOrExit(const QString& path = {},
                                                         QString* setAside = nullptr);

/// Whether the SQLite file at `path` is damaged: not a database, or failing its check.
bool storeIsDamaged(const QString& path);

}  // namespace corvane
