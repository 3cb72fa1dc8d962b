#pragma once

#include <QString>
#include <optional>

namespace corvane {

/// The text shown for a file that cannot be read or is not UTF-8.
QString unreadableFileText();

/// At most this much of a file (and of git's diff) is shown.
inline constexpr qint64 kViewerByteLimit = 64LL << 20;

/// The text of the file at `path` as UTF-8, read the safe way: only a regular file,
/// opened without blocking. A file longer than the limit shows its first part and a last
/// line saying it was cut. Anything unreadable or not UTF-8 gives `unreadableFileText()`.
/// Any thread.
QString loadFileText(const QString& path);

/// git's uncommitted changes of the file at `path` against HEAD, from "/usr/bin/git" run
/// in the file's directory so that the repository cannot make it start programs, under a
/// time limit (then the diff is empty). Output that is not UTF-8 gives the empty text.
/// Any thread.
QString loadDiff(const QString& path, const QString& git = "/usr/bin/git");

/// Decodes `bytes` as UTF-8; nothing when they are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

}  // namespace corvane
