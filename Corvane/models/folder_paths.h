#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "models/directory.h"

namespace corvane {

/// The paths corvd is told to watch: those of the directories with either watch flag set,
/// in the order given, decoded (never percent-encoded).
QStringList watchedPaths(const std::vector<DirectoryRef>& directories);

/// The paths of all `directories`, watched or not, in the order given.
QStringList directoryPaths(const std::vector<DirectoryRef>& directories);

/// The longest of `folders` that is `path` or holds it (a trailing slash of a folder does
/// not count); empty when none does.
QString folderHolding(const QString& path, const QStringList& folders);

/// The last element of `path`, trailing slashes aside: "pre-commit" for
/// "/r/.git/hooks/pre-commit", "/" for "/".
QString lastPathComponent(const QString& path);

}  // namespace corvane
