#include "app/watcher_status.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "store/directory_store.h"

namespace corvane {

WatcherStatus& WatcherStatus::shared() {
    static WatcherStatus* instance = new WatcherStatus();  // lives until the process ends
    return *instance;
}

void WatcherStatus::setIsRunning(bool running) {
    if (running == isRunning_) return;
    isRunning_ = running;
    emit isRunningChanged(running);
}

QStringList WatcherStatus::pathsToWatch() const {
    if (!modelContainer_) return {};
    std::vector<DirectoryRef> kept;
    for (const DirectoryRef& directory : modelContainer_->directories().records()) {
        if (!heldBack_.contains(directory->persistentModelID())) kept.push_back(directory);
    }
    return watchedPaths(kept);
}

QStringList watchedPaths(const std::vector<DirectoryRef>& directories) {
    QStringList paths;
    for (const DirectoryRef& directory : directories) {
        if (directory->isWatched()) paths << directory->path();
    }
    return paths;
}

QString folderHolding(const QString& path, const QStringList& folders) {
    QString best;
    for (QString folder : folders) {
        while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
        const bool holds = path == folder || path.startsWith(folder == "/" ? folder : folder + '/');
        if (holds && folder.size() > best.size()) best = folder;
    }
    return best;
}

QByteArray directoryBlock(const QStringList& paths, QStringList* rejected) {
    QStringList kept;
    for (const QString& path : paths) {
        // corvd reads a line feed as the end of a path and drops one carriage return before
        // it; an empty line would end the block early. Such a path would make the daemon
        // watch something else, or nothing.
        if (path.isEmpty() || path.contains('\n') || path.endsWith('\r')) {
            if (rejected) *rejected << path;
            continue;
        }
        kept << path;
    }
    // Paths joined by line feeds, then two more: every path ends with a line feed and the
    // block with an empty line; an empty list is two line feeds.
    return (kept.join('\n') + "\n\n").toUtf8();
}

void WatcherStatus::sendDirectories(const QStringList& paths) {
    if (!isRunning_ || inputPipe_ < 0) return;
    QStringList rejected;
    const QByteArray block = directoryBlock(paths, &rejected);
    for (const QString& path : rejected) {
        QByteArray escaped = path.toUtf8().toPercentEncoding("/ ");
        std::fprintf(stderr, "Corvane: not watching \"%s\": a watched path cannot hold a line break\n",
                     escaped.constData());
    }
    // One write for the whole block; a daemon that has ended makes it fail (SIGPIPE is
    // ignored), and the block is dropped.
    qsizetype done = 0;
    while (done < block.size()) {
        const ssize_t n =
            ::write(inputPipe_, block.constData() + done, static_cast<size_t>(block.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += n;
    }
}

}  // namespace corvane
