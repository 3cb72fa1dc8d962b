#include "platform/findings_log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "models/folder_paths.h"
#include "platform/own_file.h"
#include "text_escape.h"

namespace corvane {

namespace {

// Escaped as corvd escapes the finding line, so that the two lines of a finding agree.
std::string jsonString(const QString& text) {
    std::string out;
    common::appendJsonString(out, text.toStdString());
    return out;
}

QString rotated(const QString& path, int n) {
    return path + "." + QString::number(n);
}

// The identifier in the last whole line of the file at `path`; 0 when it has none.
qint64 lastIdIn(const QString& path) {
    // Never through a link, never a FIFO: reading must not hang the start.
    const int fd = openOwnFile(path, O_RDONLY);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    const qint64 size = file.size();
    // Lines are short: the last few KiB hold the last whole one.
    const qint64 from = std::max<qint64>(0, size - 64 * 1024);
    file.seek(from);
    const QByteArray tail = file.readAll();
    qsizetype end = tail.lastIndexOf('\n');
    while (end >= 0) {
        const qsizetype start = tail.lastIndexOf('\n', end - 1) + 1;
        const QJsonObject line = QJsonDocument::fromJson(tail.mid(start, end - start)).object();
        if (line.contains("id")) return line.value("id").toInteger();
        if (start == 0) break;
        end = start - 1;
    }
    return 0;
}

}  // namespace

QString rfc3339(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    // An explicit offset ("+01:00", "+00:00" rather than "Z"), so the line says which time
    // zone it was.
    QString text = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
    if (text.endsWith('Z')) text = text.chopped(1) + "+00:00";
    return text;
}

QByteArray withAcknowledged(QByteArray line, bool acknowledged) {
    const bool feed = line.endsWith('\n');
    if (feed) line.chop(1);
    if (!line.endsWith('}')) return line + (feed ? "\n" : "");
    line.chop(1);
    line += acknowledged ? ",\"acknowledged\":true}" : ",\"acknowledged\":false}";
    if (feed) line += '\n';
    return line;
}

QString currentUserName() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(::getuid());
}

LoggedFinding loggedFinding(const Finding& finding, const std::vector<DirectoryRef>& directories) {
    return {finding.persistentModelID().rowId,
            finding.path(),
            finding.eventTypes(),
            finding.ruleName(),
            finding.severity(),
            finding.timestamp(),
            folderHolding(finding.path(), directoryPaths(directories)),
            finding.replaced()};
}

QByteArray findingLogLine(const LoggedFinding& finding, const QString& host, const QString& user) {
    std::string line = "{\"path\":" + jsonString(finding.path) + ",\"types\":[";
    for (qsizetype i = 0; i < finding.types.size(); ++i) {
        if (i > 0) line += ',';
        line += jsonString(finding.types[i]);
    }
    line += "],\"rule\":" + jsonString(finding.rule) + ",\"severity\":" + jsonString(finding.severity);
    if (finding.replaced) line += ",\"replaced\":true";
    line += ",\"time\":" + jsonString(rfc3339(finding.time));
    line += ",\"host\":" + jsonString(host) + ",\"user\":" + jsonString(user);
    line += ",\"folder\":" + jsonString(finding.folder);
    line += ",\"id\":" + std::to_string(finding.id) + "}\n";
    return QByteArray::fromStdString(line);
}

FindingsLog::FindingsLog(QString path, QString host, QString user, Limits limits)
    : path_(std::move(path)), host_(std::move(host)), user_(std::move(user)), limits_(limits) {}

FindingsLog::~FindingsLog() {
    if (fd_ >= 0) ::close(fd_);
}

qint64 FindingsLog::lastId() {
    if (const qint64 id = lastIdIn(path_); id > 0) return id;
    return lastIdIn(rotated(path_, 1));
}

bool FindingsLog::open(QString* error) {
    if (fd_ >= 0) return true;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // A FIFO or a device put in the log's place is refused, not written into.
    fd_ = openOwnFile(path_, O_RDWR | O_APPEND | O_CREAT, error);
    if (fd_ < 0) return false;
    struct stat st {};
    size_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
    // A line cut short by a crash in the middle of a write is ended, so that the next line
    // starts on a line of its own.
    if (size_ > 0) {
        char last = '\n';
        if (::pread(fd_, &last, 1, size_ - 1) == 1 && last != '\n' && ::write(fd_, "\n", 1) == 1) ++size_;
    }
    return true;
}

bool FindingsLog::rotate(QString* error) {
    ::close(fd_);
    fd_ = -1;
    // The renamed files are numbered without gaps: find the last, then move them oldest
    // first, so that no rename lands on a file still to be moved. What would be numbered
    // `keptFiles` or beyond goes.
    int last = 0;
    while (QFileInfo::exists(rotated(path_, last + 1))) ++last;
    for (int n = last; n >= 1; --n) {
        const QString from = rotated(path_, n);
        if (n + 1 >= limits_.keptFiles) {
            QFile::remove(from);
        } else {
            ::rename(QFile::encodeName(from).constData(),
                     QFile::encodeName(rotated(path_, n + 1)).constData());
        }
    }
    if (limits_.keptFiles > 1) {
        ::rename(QFile::encodeName(path_).constData(), QFile::encodeName(rotated(path_, 1)).constData());
    } else {
        QFile::remove(path_);
    }
    return open(error);
}

bool FindingsLog::append(const std::vector<LoggedFinding>& findings, QString* error) {
    if (stopped_) {
        if (error) *error = QStringLiteral("stopped after a failed write");
        return false;
    }
    if (lastWritten_ < 0) lastWritten_ = lastId();
    if (!open(error)) {
        stopped_ = true;
        return false;
    }
    for (const LoggedFinding& finding : findings) {
        if (finding.id <= lastWritten_) continue;  // handed over twice: written once
        const QByteArray line = findingLogLine(finding, host_, user_);
        if (size_ > 0 && size_ + line.size() > limits_.fileBytes) {
            const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
            const bool due = lastRotation_ == 0 || now - lastRotation_ >= limits_.rotationIntervalMs;
            if (due) {
                lastRotation_ = now;
                if (!rotate(error)) {
                    stopped_ = true;
                    return false;
                }
            }
        }
        const ssize_t written = ::write(fd_, line.constData(), static_cast<std::size_t>(line.size()));
        if (written != line.size()) {
            const int why = written < 0 ? errno : ENOSPC;
            // Part of a line is no line: take it back, the whole line comes again later.
            if (written > 0 && ::ftruncate(fd_, size_) != 0) size_ += written;
            if (error) *error = QString::fromLocal8Bit(std::strerror(why));
            stopped_ = true;
            return false;
        }
        size_ += written;
        lastWritten_ = finding.id;
    }
    return true;
}

}  // namespace corvane
