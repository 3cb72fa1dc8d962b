#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace corvane {

/// Something found in the place of one of Corvane's own files (store, lock, settings,
/// findings log) that is not a regular file of the user, and what was done with it.
struct StrangeFile {
    QString path;   ///< where it was
    QString what;   ///< what it is: "a FIFO", "a symbolic link", "a folder", …
    QString aside;  ///< its new name; empty when it could not be moved
    QString error;  ///< why it could not be moved (with the errno's text), else empty
};

/// Looks at `path` without following a symbolic link and without opening it. Nothing
/// happens when nothing is there or it is a regular file owned by the user. Anything else
/// (a FIFO, a symbolic link, a folder, a device, a socket, a file of another user) is
/// renamed to "<path>.not-a-file-<time>" and described, with a line on standard error:
/// opening it could hang the program (a FIFO) or read or write another file (a link).
/// When the rename fails the result says why and the caller goes on without that file.
/// What is found is also kept for `strangeFilesAtStart`. Main thread only.
std::optional<StrangeFile> setAsideUnlessOwnFile(const QString& path);

/// What is at `path` when it is not a regular file of the user ("a FIFO", "a symbolic
/// link", …), looked at without following a link or opening it; empty when it is one or
/// nothing is there. Any thread.
QString notOwnFile(const QString& path);

/// The line `setAsideUnlessOwnFile` writes on standard error for `file`, without the
/// program's name and line feed. Any thread.
QString strangeFileMessage(const StrangeFile& file);

/// Opens `path` with `flags` (O_RDONLY, O_RDWR, O_APPEND, O_CREAT …) but never through a
/// symbolic link and never blocking (a FIFO opens at once and is then refused), and keeps
/// the descriptor only when it is a regular file owned by the user. Returns a
/// close-on-exec descriptor, or -1 with `error` naming the path and why. Any thread.
int openOwnFile(const QString& path, int flags, QString* error = nullptr);

/// Everything `setAsideUnlessOwnFile` found so far in this process, in order, for the
/// start's notification. Main thread only.
std::vector<StrangeFile>& strangeFilesAtStart();

}  // namespace corvane
