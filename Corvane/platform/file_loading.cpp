#include "platform/file_loading.h"

#include <unistd.h>

#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>

#include "git_safety.h"
#include "safe_file.h"

namespace corvane {

namespace {

constexpr auto kGitTimeLimit = std::chrono::seconds(10);

QString cutNotice() { return QObject::tr("\n(Cut here: only the first 64 MiB are shown.)"); }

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

QString loadFileText(const QString& path) {
    const int fd = common::openRegularFile(path.toStdString());
    if (fd < 0) return unreadableFileText();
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
    if (cut) bytes.truncate(wholeCharactersEnd(bytes));
    auto text = decodeUtf8(bytes);
    if (!text) return unreadableFileText();
    return cut ? *text + cutNotice() : *text;
}

QString loadDiff(const QString& path, const QString& git) {
    const QFileInfo file(path);
    const std::string directory = file.absolutePath().toStdString();
    const std::string name = file.fileName().toStdString();
    const auto result = common::runHardenedGit(
        directory, {"diff", "--no-ext-diff", "--no-textconv", "HEAD", "--", name}, kGitTimeLimit,
        static_cast<std::size_t>(kViewerByteLimit) + 1, git.toStdString());
    if (!result) return {};
    QByteArray bytes = QByteArray::fromStdString(result->output);
    const bool cut = bytes.size() > kViewerByteLimit;
    if (cut) bytes.truncate(wholeCharactersEnd(bytes.left(kViewerByteLimit)));
    auto text = decodeUtf8(bytes);
    if (!text) return {};
    return cut ? *text + cutNotice() : *text;
}

}  // namespace corvane
