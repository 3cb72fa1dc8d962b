#include "platform/file_loading.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>

#include "git_probe.h"
#include "platform/aux_executable.h"
#include "safe_file.h"

namespace corvane {

namespace {

constexpr auto kGitTimeLimit = std::chrono::seconds(10);
// git calls a file binary when a NUL byte stands in its first 8,000 bytes.
constexpr qsizetype kBinaryProbeBytes = 8000;

QString cutNotice() {
    return QObject::tr("\n(Cut here: only the first 64 MiB are shown.)");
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

QString unreadableFileText() {
    return QObject::tr("(Could not read file \u2014 it may have been deleted or moved)");
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString binaryFileText(quint64 size) {
    return QObject::tr("Binary file, %1 bytes, not shown").arg(size);
}

QString loadFileText(const QString& path) {
    const int fd = common::openRegularFile(path.toStdString());
    if (fd < 0) return unreadableFileText();
    struct stat st {};
    const quint64 size = ::fstat(fd, &st) == 0 ? static_cast<quint64>(st.st_size) : 0;
    QByteArray bytes;
    char buffer[1 << 16];
    bool cut = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return unreadableFileText();
        }
        if (n == 0) break;
        if (bytes.size() + n > kViewerByteLimit) {
            bytes.append(buffer, kViewerByteLimit - bytes.size());
            cut = true;
            break;
        }
        bytes.append(buffer, n);
    }
    ::close(fd);
    if (bytes.left(kBinaryProbeBytes).contains('\0')) return binaryFileText(size);
    if (cut) bytes.truncate(wholeCharactersEnd(bytes));
    auto text = decodeUtf8(bytes);
    if (!text) return unreadableFileText();
    return cut ? *text + cutNotice() : *text;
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
            loaded.notice = QObject::tr("Not tracked by git: the whole file is shown as added.");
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
            loaded.notice =
                QObject::tr("This file is too large to compare with git (%1 bytes).").arg(answer.size);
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
    loaded.text = std::move(*text);
    return loaded;
}

}  // namespace corvane
