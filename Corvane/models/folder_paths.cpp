/*
 * Picks paths out of directory records and answers questions about paths by comparing text alone,
 * so folderHolding and lastPathComponent resolve neither symbolic links nor "..".
 */
#include "models/folder_paths.h"

namespace corvane {

QStringList watchedPaths(const std::vector<DirectoryRef>& directories) {
    QStringList paths;
    for (const DirectoryRef& directory : directories) {
        if (directory->isWatched()) paths << directory->path();
    }
    return paths;
}

QStringList directoryPaths(const std::vector<DirectoryRef>& directories) {
    QStringList paths;
    for (const DirectoryRef& directory : directories) paths << directory->path();
    return paths;
}

QString folderHolding(const QString& path, const QStringList& folders) {
    QString best;
    for (QString folder : folders) {
        while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
        // The added slash keeps "/a/bc" from counting as held by "/a/b"; the root already ends in
        // one.
        const bool holds = path == folder || path.startsWith(folder == "/" ? folder : folder + '/');
        // An empty entry matches every absolute path but is never longer than `best`.
        if (holds && folder.size() > best.size()) best = folder;
    }
    return best;
}

QString lastPathComponent(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/')) trimmed.chop(1);
    if (trimmed == "/") return trimmed;
    return trimmed.mid(trimmed.lastIndexOf('/') + 1);
}

}  // namespace corvane
