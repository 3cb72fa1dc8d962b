#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

/// At most this much of a file (and of git's diff) is shown.
inline constexpr qint64 kViewerByteLimit = 64LL << 20;

/// What the File tab shows: the file's text and, where there is something to say about
/// it, one line above it.
struct LoadedFile {
    QString text;
    QString notice;        ///< binary, cut at the limit, gone, unreadable and why, not UTF-8
    bool missing = false;  ///< no file has this name (any more)
};

/// The file at `path` as UTF-8 text, read the safe way: only a regular file, opened
/// without blocking. A file longer than the limit gives its first part and a notice that
/// says so. A NUL byte in the first 8,000 bytes (git's test) makes it binary: no text and
/// `binaryFileText` as the notice. A file that is missing, not a regular file, unreadable
/// or not UTF-8 gives no text and a notice that says which. Any thread.
LoadedFile loadFile(const QString& path);

/// The first `bytes` bytes of the file at `path` (ending with a whole line where one ends
/// in them) as `loadFile` reads them, with no notice about the cut; a first look at a large
/// file while the rest is read. Any thread.
LoadedFile loadFileStart(const QString& path, qint64 bytes);

/// The text a deletion patch removes (git's diff of a file that is gone): the file as it
/// was last committed.
QString removedText(const QString& deletionDiff);

/// What the Diff tab shows: git's diff text (may be empty) and, where there is something
/// to say about it, one line above it (untracked, ignored, binary, outside its work tree,
/// why git could not be asked).
struct LoadedDiff {
    QString text;
    QString notice;
    bool deleted = false;  ///< gone from the work tree: `text` removes its committed text
};

/// The folder holding `.git` (a folder or a file) nearest above the file at `path`;
/// empty when there is none. Asks the file system: off the UI thread. Any thread.
QString repositoryFolder(const QString& path);

/// Which component of `path` (counted as `path.split('/')` counts them) names the
/// repository it belongs to: the last of `repository` (the folder holding `.git`) when
/// that holds it, or else the folder right below the deepest of the `watched` folders that
/// holds it (the watched folder itself for a file right in it); -1 when neither does.
/// Any thread.
int repositoryComponent(const QString& path, const QString& repository, const QStringList& watched);

/// The git helper that ships beside the application; empty when it is missing.
QString gitProbePath();

/// The uncommitted changes of the file at `path` against HEAD in git's unified format,
/// asked of the git helper at `probe` (libgit2: nothing the repository configures runs)
/// under a 10 s time limit, the paths of its header as text (see `withReadablePaths`).
/// A diff that is not UTF-8 is not shown. Any thread.
LoadedDiff loadDiff(const QString& path, const QString& probe = gitProbePath());

/// The line both tabs show for a binary file of `size` bytes, its size as people read it
/// ("14 bytes", "2.5 MiB") in the language shown.
QString binaryFileText(quint64 size);

/// Decodes `bytes` as UTF-8; nothing when they are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

}  // namespace corvane
