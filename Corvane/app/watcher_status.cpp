#include "app/watcher_status.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "io.h"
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
    common::writeAll(inputPipe_, std::string_view(block.constData(), static_cast<std::size_t>(block.size())));
}

}  // namespace corvane
