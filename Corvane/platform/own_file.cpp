#include "platform/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <cstdio>  // renameat2
#include <cstring>

namespace corvane {

namespace {

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// What `st` describes, when it is not a regular file of the user; empty when it is.
QString strangeness(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return QStringLiteral("a symbolic link");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("a FIFO");
    if (S_ISDIR(st.st_mode)) return QStringLiteral("a folder");
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("a socket");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("a device");
    if (!S_ISREG(st.st_mode)) return QStringLiteral("not a file");
    if (st.st_uid != ::geteuid()) return QStringLiteral("a file of user %1").arg(st.st_uid);
    return {};
}

// Renames `from` to `to` unless something is there: 0, or the errno.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system without the flag: looked at first, then renamed.
    struct stat taken {};
    if (::lstat(to.constData(), &taken) == 0) return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

}  // namespace

QString notOwnFile(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return strangeness(st);
}

std::vector<StrangeFile>& strangeFilesAtStart() {
    static std::vector<StrangeFile> files;
    return files;
}

QString strangeFileMessage(const StrangeFile& file) {
    if (file.aside.isEmpty())
        return QStringLiteral(
                   "%1 is %2, not a file of ours, and could not be set aside (%3); going on without it")
            .arg(file.path, file.what, file.error);
    return QStringLiteral("%1 is %2, not a file of ours; it is set aside as %3")
        .arg(file.path, file.what, file.aside);
}

std::optional<StrangeFile> setAsideUnlessOwnFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // lstat: a link is looked at, not followed; a FIFO is not opened, so nothing can hang.
    if (::lstat(name.constData(), &st) != 0) return std::nullopt;
    StrangeFile file{path, strangeness(st), {}, {}};
    if (file.what.isEmpty()) return std::nullopt;
    // Nothing is deleted: whoever put it there, it is kept to be looked at.
    // Nor is anything set aside before overwritten by what comes after it.
    const QString stem = path + ".not-a-file-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
    int why = EEXIST;
    for (int n = 1; n <= 100 && why == EEXIST; ++n) {
        const QString aside = n == 1 ? stem : stem + "-" + QString::number(n);
        why = renameNoReplace(name, QFile::encodeName(aside));
        if (why == 0) file.aside = aside;
    }
    if (why != 0) file.error = errnoText(why);
    const QByteArray line = "Corvane: " + strangeFileMessage(file).toUtf8() + "\n";
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    strangeFilesAtStart().push_back(file);
    return file;
}

int openOwnFile(const QString& path, int flags, QString* error) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        return -1;
    }
    struct stat st {};
    const QString what = ::fstat(fd, &st) == 0 ? strangeness(st) : errnoText(errno);
    if (!what.isEmpty()) {
        ::close(fd);
        if (error) *error = QStringLiteral("%1 is %2, not a file of ours").arg(path, what);
        return -1;
    }
    // Regular files never block; writes and reads go on as usual without the flag.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace corvane
