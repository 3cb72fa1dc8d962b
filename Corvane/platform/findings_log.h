#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

#include "models/directory.h"
#include "models/finding.h"

namespace corvane {

/// One finding as the findings log writes it.
struct LoggedFinding {
    qint64 id = 0;  ///< the store's identifier: it only grows
    QString path;
    QStringList types;
    QString rule;
    QString severity;
    QDateTime time;
    QString folder;         ///< the watched folder it fell under, or empty
    bool replaced = false;  ///< written as "replaced": true after `severity` when set
};

/// The user's login name (the numeric user id when it has none), as the log names it.
QString currentUserName();

/// `finding` as the log writes it, with the watched folder of `directories` it falls under.
LoggedFinding loggedFinding(const Finding& finding, const std::vector<DirectoryRef>& directories);

/// The log's line for `finding`: corvd's finding line (`path`, `types`, `rule`,
/// `severity`, `replaced` when true, escaped alike) followed by `time` (RFC 3339, milliseconds and the offset
/// of the machine's time zone), `host`, `user`, `folder` and `id`, and a line feed.
QByteArray findingLogLine(const LoggedFinding& finding, const QString& host, const QString& user);

/// `line` (a log line) with "acknowledged" (true or false) added after its other keys, so
/// that what reads the log's lines reads these too: what `corvane findings --json` and an
/// export write.
QByteArray withAcknowledged(QByteArray line, bool acknowledged);

/// `time` as RFC 3339 in the machine's time zone, with milliseconds and an explicit offset
/// ("+01:00", "+00:00" rather than "Z").
QString rfc3339(const QDateTime& time);

/// How large the findings log's files grow and how many are kept.
struct FindingsLogLimits {
    qint64 fileBytes = 10LL << 20;
    int keptFiles = 5;  ///< the file being written and the renamed ones
    /// Rotations come at least this far apart (a burst may take a file past `fileBytes`
    /// meanwhile), so that a follower that looks once a second never misses a whole file.
    int rotationIntervalMs = 1000;
};

/// The findings log: JSON lines appended to a file that log shippers follow by name.
///
/// Every line is written whole by one `write`; the file is created with mode 0600. When a
/// line would take the file past `fileBytes`, the files are renamed first (`name.3` to
/// `name.4`, …, `name` to `name.1`; the oldest beyond `keptFiles` goes) and a new file is
/// begun, so a reader that follows the name reads the renamed file to its end and then the
/// new one from its start: every line once. The identifier of the last whole line
/// (`lastId`) tells a writer that starts again, after a crash too, where to go on. One
/// writer at a time; any thread, one at a time.
class FindingsLog {
  public:
    using Limits = FindingsLogLimits;

    FindingsLog(QString path, QString host, QString user, Limits limits = {});
    ~FindingsLog();
    FindingsLog(const FindingsLog&) = delete;
    FindingsLog& operator=(const FindingsLog&) = delete;

    const QString& path() const { return path_; }

    /// The identifier of the last finding the log holds whole (0 when none), read from the
    /// end of the file, or of the newest renamed one when the file is empty.
    qint64 lastId();

    /// Appends one line per finding, in order, leaving out findings up to the last one
    /// written. False (with `error`) when a line could not be written whole: the lines
    /// before it are in the log, and from then on nothing is appended (no line may come
    /// after a gap) until `resume`.
    bool append(const std::vector<LoggedFinding>& findings, QString* error = nullptr);
    /// Appends again after a failure; the caller hands over the findings after `lastId`.
    void resume() { stopped_ = false; }
    /// The identifier of the last finding this writer wrote or found written; -1 before
    /// the first `append`.
    qint64 lastWritten() const { return lastWritten_; }
    /// Takes the findings after `id` as the ones still to write, whatever the file holds
    /// (the log goes on with another store).
    void startAfter(qint64 id) { lastWritten_ = id; }

  private:
    bool open(QString* error);
    bool rotate(QString* error);

    QString path_;
    QString host_;
    QString user_;
    Limits limits_;
    int fd_ = -1;
    qint64 size_ = 0;
    qint64 lastRotation_ = 0;  // steady-clock milliseconds, 0 before the first
    qint64 lastWritten_ = -1;  // read from the file on first use
    bool stopped_ = false;
};

}  // namespace corvane
