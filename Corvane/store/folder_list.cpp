#include "store/folder_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <cerrno>
#include <cstring>

#include "io.h"
#include "platform/own_file.h"

namespace corvane {

namespace {

// A list larger than this is not one we wrote.
constexpr qint64 kMaxListBytes = 4 << 20;

QByteArray lineOf(const QSqlQuery& row) {
    // Fully encoded: no tab or line feed of a folder's name can break the line.
    QByteArray line = QUrl(row.value(0).toString(), QUrl::StrictMode).toEncoded() + '\t';
    for (int column = 1; column <= 4; ++column) line += row.value(column).toBool() ? '1' : '0';
    return line + '\n';
}

DirectoryRef folderOf(const QByteArray& line) {
    const QList<QByteArray> parts = line.split('\t');
    if (parts.size() != 2 || parts[1].size() != 4) return nullptr;
    const QUrl url = QUrl::fromEncoded(parts[0], QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty()) return nullptr;
    const QByteArray& flags = parts[1];
    return std::make_shared<Directory>(url, flags[0] == '1', flags[1] == '1', flags[2] == '1',
                                       flags[3] == '1');
}

QByteArray readOwn(const QString& path) {
    const int fd = openOwnFile(path, O_RDONLY);
    if (fd < 0) return {};
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    return file.read(kMaxListBytes);
}

}  // namespace

QString folderListPath(const QString& storePath) {
    return QFileInfo(storePath).absolutePath() + "/folders.list";
}

bool writeFolderList(QSqlDatabase db, const QString& storePath, QString* error) {
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    if (!rows.exec(
            "SELECT url, watchNewFiles, watchNewDirectories, isRepository, isPromptFolder FROM Directory "
            "ORDER BY id")) {
        if (error) *error = QStringLiteral("cannot read the folders from the store");
        return false;
    }
    QByteArray text;
    while (rows.next()) text += lineOf(rows);
    const QString path = folderListPath(storePath);
    if (readOwn(path) == text && QFileInfo(path).isFile()) return true;
    // Written under a name of its own and renamed over the list: a crash leaves the old list
    // or the new one, never half of one, and a link in the list's place is replaced, not
    // followed.
    const QString fresh = path + ".new-" + QUuid::createUuid().toString(QUuid::Id128);
    const QByteArray freshName = QFile::encodeName(fresh);
    const int fd = ::open(freshName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int why = fd < 0 ? errno : 0;
    if (fd >= 0) {
        errno = 0;
        if (!common::writeAll(fd,
                              std::string_view(text.constData(), static_cast<std::size_t>(text.size()))) ||
            ::fsync(fd) != 0)
            why = errno ? errno : EIO;
        ::close(fd);
    }
    if (why == 0 && ::rename(freshName.constData(), QFile::encodeName(path).constData()) != 0) why = errno;
    if (why == 0) return true;
    if (fd >= 0) ::unlink(freshName.constData());
    if (error) *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(why)));
    return false;
}

std::vector<DirectoryRef> readFolderList(const QString& storePath) {
    std::vector<DirectoryRef> folders;
    for (const QByteArray& line : readOwn(folderListPath(storePath)).split('\n')) {
        if (DirectoryRef folder = folderOf(line)) folders.push_back(std::move(folder));
    }
    return folders;
}

std::vector<DirectoryRef> salvageFolders(const QString& path) {
    std::vector<DirectoryRef> folders;
    // Only a regular file of ours is opened: SQLite would follow a link or wait on a FIFO.
    const int fd = openOwnFile(path, O_RDONLY);
    if (fd < 0) return folders;
    ::close(fd);
    const QString name = "corvane-salvage-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (db.open()) {
            QSqlQuery rows(db);
            rows.setForwardOnly(true);
            // Row by row: what a damaged page still gives up before the read fails is kept.
            if (rows.exec("SELECT url, watchNewFiles, watchNewDirectories, isRepository, isPromptFolder "
                          "FROM Directory ORDER BY id")) {
                while (rows.next()) {
                    if (DirectoryRef folder = folderOf(lineOf(rows).chopped(1))) folders.push_back(folder);
                }
            }
            rows.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return folders;
}

}  // namespace corvane
