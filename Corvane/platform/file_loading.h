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
/// line saying it was cut. A NUL byte in the first 8,000 bytes (git's test) makes it
/// binary: `binaryFileText`. Anything unreadable or not UTF-8 gives `unreadableFileText()`.
/// Any thread.
QString loadFileText(const QString& path);

/// What the Diff tab shows: git's diff text (may be empty) and, where there is something
/// to say about it, one line above it (untracked, ignored, binary, outside its work tree,
/// why git could not be asked).
struct LoadedDiff {
    QString text;
    QString notice;
};

/// The git helper that ships beside the application; empty when it is missing.
QString gitProbePath();

/// The uncommitted changes of the file at `path` against HEAD in git's unified format,
/// asked of the git helper at `probe` (libgit2: nothing the repository configures runs)
/// under a 10 s time limit. A diff that is not UTF-8 is not shown. Any thread.
LoadedDiff loadDiff(const QString& path, const QString& probe = gitProbePath());

/// The line both tabs show for a binary file of `size` bytes.
QString binaryFileText(quint64 size);

/// Decodes `bytes` as UTF-8; nothing when they are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

}  // namespace corvane
