#include "platform/file_loading.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "git_probe.h"
#include "platform/aux_executable.h"
#include "platform/git_quoting.h"
#include "safe_file.h"

namespace corvane {

namespace {

constexpr auto kGitTimeLimit = std::chrono::seconds(10);
// git calls a file binary when a NUL byte stands in its first 8,000 bytes.
constexpr qsizetype kBinaryProbeBytes = 8000;

// A size as people read it ("14 bytes", "1.5 MiB"), in the language shown.
QString readableSize(quint64 size) {
    return QLocale().formattedDataSize(
        static_cast<qint64>(std::min<quint64>(size, std::numeric_limits<qint64>::max())), 1);
}

QString cutNotice(quint64 size) {
    return QObject::tr("Only the first 64 MiB of this file (%1) are shown.").arg(readableSize(size));
}

// Why a file could not be opened for reading, `error` being the errno of the attempt.
LoadedFile unopened(const QString& path, int error) {
    LoadedFile loaded;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) {
        loaded.missing = true;
        loaded.notice = QObject::tr("This file no longer exists.");
    } else if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        loaded.notice = QObject::tr("This is not a regular file, so it is not read.");
    } else {
        loaded.notice =
            QObject::tr("Could not read this file: %1.").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
    return loaded;
}

// The end of `bytes` without a UTF-8 sequence that a cut split in two.
qsizetype wholeCharactersEnd(const QByteArray& bytes) {
    qsizetype end = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
        const qsizetype need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (need > back) end = bytes.size() - back;
        break;
    }
    return end;
}

}  // namespace

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString binaryFileText(quint64 size) {
    return QObject::tr("Binary file, %1, not shown").arg(readableSize(size));
}

namespace {

LoadedFile readFile(const QString& path, qint64 limit, bool wholeLines) {
    errno = 0;
    const int fd = common::openRegularFile(QFile::encodeName(path).toStdString());
    if (fd < 0) return unopened(path, errno);
    struct stat st {};
    const quint64 size = ::fstat(fd, &st) == 0 ? static_cast<quint64>(st.st_size) : 0;
    // Read straight into one buffer of the expected size (the file may still grow or
    // shrink meanwhile); one byte past the limit tells a file that is longer.
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(std::min<quint64>(size, static_cast<quint64>(limit)) + 1));
    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > limit) break;
            bytes.resize(std::min<qsizetype>(limit + 1, used + std::max<qsizetype>(used, 1 << 16)));
        }
        const ssize_t n = ::read(fd, bytes.data() + used, static_cast<std::size_t>(bytes.size() - used));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return unopened(path, error);
        }
        if (n == 0) break;
        used += n;
    }
    ::close(fd);
    const bool cut = used > limit;
    bytes.truncate(std::min<qsizetype>(used, limit));
    LoadedFile loaded;
    if (bytes.left(kBinaryProbeBytes).contains('\0')) {
        loaded.notice = binaryFileText(size);
        return loaded;
    }
    if (cut) bytes.truncate(wholeCharactersEnd(bytes));
    if (cut && wholeLines && bytes.lastIndexOf('\n') > 0) bytes.truncate(bytes.lastIndexOf('\n') + 1);
    auto text = decodeUtf8(bytes);
    bytes = QByteArray();  // the file's bytes and their text are not held at once for long
    if (!text) {
        loaded.notice = QObject::tr("This file is not UTF-8 text, so it is not shown.");
        return loaded;
    }
    loaded.text = std::move(*text);
    if (cut && !wholeLines) loaded.notice = cutNotice(std::max<quint64>(size, kViewerByteLimit));
    return loaded;
}

}  // namespace

LoadedFile loadFile(const QString& path) {
    return readFile(path, kViewerByteLimit, false);
}

LoadedFile loadFileStart(const QString& path, qint64 bytes) {
    return readFile(path, std::min(bytes, kViewerByteLimit), true);
}

QString removedText(const QString& deletionDiff) {
    QString text;
    bool inHunk = false;
    for (QStringView line : QStringView(deletionDiff).split(u'\n')) {
        if (line.startsWith(u"@@")) {
            inHunk = true;
        } else if (inHunk && line.startsWith(u'-')) {
            text += line.mid(1);
            text += u'\n';
        } else if (inHunk && line.startsWith(u'\\') && text.endsWith(u'\n')) {
            text.chop(1);  // "\ No newline at end of file"
        }
    }
    return text;
}

QString repositoryFolder(const QString& path) {
    for (QString folder = QFileInfo(path).absolutePath(); folder.size() > 1;
         folder = QFileInfo(folder).absolutePath()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(folder + "/.git").constData(), &st) == 0) return folder;
    }
    return {};
}

int repositoryComponent(const QString& path, const QString& repository, const QStringList& watched) {
    const auto depth = [](const QString& folder) { return static_cast<int>(folder.count(u'/')); };
    if (!repository.isEmpty() && path.startsWith(repository + '/')) return depth(repository);
    const int fileIndex = depth(path);
    int best = -1;
    for (QString folder : watched) {
        while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
        if (!path.startsWith(folder + '/')) continue;
        // The first folder below the watched one; the watched one for a file right in it.
        const int below = depth(folder) + 1;
        best = std::max(best, below < fileIndex ? below : depth(folder));
    }
    return best;
}

QString gitProbePath() {
    return auxiliaryExecutablePath(QString::fromUtf8(common::kGitProbeName));
}

LoadedDiff loadDiff(const QString& path, const QString& probe) {
    using common::DiffKind;
    const common::DiffAnswer answer =
        common::probeFileDiff(probe.toStdString(), path.toStdString(), kGitTimeLimit);
    const QString why = QString::fromStdString(answer.why);
    LoadedDiff loaded;
    switch (answer.kind) {
        case DiffKind::changes:
            break;
        case DiffKind::untracked:
            loaded.notice = QObject::tr("New file, not tracked by git");
            break;
        case DiffKind::deleted:
            loaded.notice = QObject::tr("Deleted; last committed version shown");
            loaded.deleted = true;
            break;
        case DiffKind::ignored:
            loaded.notice = QObject::tr("git ignores this file, so it has no diff.");
            break;
        case DiffKind::noRepository:
            if (!why.isEmpty()) loaded.notice = QObject::tr("Could not compare with git: %1").arg(why);
            break;
        case DiffKind::outside:
            loaded.notice =
                QObject::tr("This file is outside its repository's work tree, so no diff is shown.");
            break;
        case DiffKind::gitDirectory:
            loaded.notice = QObject::tr("This file is inside a git directory, which git does not track.");
            break;
        case DiffKind::binary:
            loaded.notice = binaryFileText(answer.size);
            break;
        case DiffKind::tooLarge:
            loaded.notice = QObject::tr("This file is too large to compare with git (%1).")
                                .arg(readableSize(answer.size));
            break;
        case DiffKind::failed:
            loaded.notice = QObject::tr("Could not compare with git: %1").arg(why);
            break;
    }
    if (answer.text.empty()) return loaded;
    // Bytes that are not UTF-8 are not shown as if they were; the File tab says the same.
    auto text = decodeUtf8(QByteArray::fromStdString(answer.text));
    if (!text) {
        loaded.notice = QObject::tr("git's diff of this file is not UTF-8 text, so it is not shown.");
        return loaded;
    }
    // git writes a name that is not ASCII as octal escapes ("\303\244rger.md"): shown as
    // the name it is.
    loaded.text = withReadablePaths(*text);
    return loaded;
}

}  // namespace corvane
