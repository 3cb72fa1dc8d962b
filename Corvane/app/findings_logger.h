#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <memory>

#include "platform/findings_log.h"

class QTimer;

namespace corvane {

class ModelContainer;

/// The findings log's path: `$XDG_STATE_HOME/corvane/findings.jsonl` (by default
/// `~/.local/state/corvane/findings.jsonl`).
QString defaultFindingsLogPath();

/// How large the log's files grow and how many are kept: the `FindingsLog/fileBytes` and
/// `FindingsLog/keptFiles` settings of Corvane's configuration, else 10 MiB and 5.
FindingsLog::Limits findingsLogLimits();

/// Writes every stored finding to the findings log, once, in the order they were stored:
/// after each save of findings (and at start, for what a crash left unwritten) it reads
/// the findings after the last one handed over and passes them to a thread of its own that
/// writes them, so that the log never holds up storing. A failed write (a full disk) is
/// tried again every 5 s from the last line the log holds whole. Main thread only.
class FindingsLogger : public QObject {
    Q_OBJECT
  public:
    FindingsLogger(ModelContainer& container, const QString& path, FindingsLog::Limits limits = {},
                   QObject* parent = nullptr);
    /// Waits for the lines handed over to be written.
    ~FindingsLogger() override;

    /// Hands the stored findings not handed over yet to the writer.
    void catchUp();

  signals:
    /// The writer wrote lines up to the finding with identifier `id`.
    void written(qint64 id);

  private:
    void writeFailed(qint64 lastWhole, const QString& error);

    ModelContainer& container_;
    std::shared_ptr<FindingsLog> log_;
    QThread thread_;
    QObject* writer_;  // lives on `thread_`
    qint64 handedThrough_ = 0;
    bool failing_ = false;
    QTimer* retry_;
};

}  // namespace corvane
