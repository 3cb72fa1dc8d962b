#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <chrono>
#include <memory>
#include <vector>

#include "models/directory.h"
#include "models/finding.h"
#include "platform/findings_log.h"

class QTimer;

namespace corvane {

class ModelContainer;

/// The findings log's path: `$XDG_STATE_HOME/corvane/findings.jsonl` (by default
/// `~/.local/state/corvane/findings.jsonl`).
QString defaultFindingsLogPath();

/// Corvane's settings file: "Corvane/Corvane.conf" in the XDG configuration folder.
QString settingsPath();

/// How large the log's files grow and how many are kept: the `FindingsLog/fileBytes` and
/// `FindingsLog/keptFiles` settings of Corvane's configuration, else 10 MiB and 5. Anything
/// but a file of the user in the settings file's place is set aside first (see
/// `setAsideUnlessOwnFile`) and the defaults are used. Main thread only.
FindingsLog::Limits findingsLogLimits();

/// Writes every stored finding to the findings log, once, in the order they were stored:
/// after each save of findings (and at start, for what a crash left unwritten) a thread of
/// its own reads the findings after the last one written, over a connection of its own to
/// the store, and writes them, so that the log never holds up storing. A failed write (a
/// full disk) is tried again every 5 s from the last line the log holds whole. Main thread
/// only.
class FindingsLogger : public QObject {
    Q_OBJECT
  public:
    FindingsLogger(ModelContainer& container, const QString& path, FindingsLog::Limits limits = {},
                   QObject* parent = nullptr);
    /// Waits for the lines handed over to be written, at most about `quitBudget` more once a
    /// batch is done: a backlog left after a flood is in the store and is written at the
    /// next start.
    ~FindingsLogger() override;

    /// How long the end waits for a backlog (300 ms unless set).
    void setQuitBudget(std::chrono::milliseconds budget) { quitBudget_ = budget; }

    /// Has the writer write the stored findings it has not written yet.
    void catchUp();

  signals:
    /// The writer wrote lines up to the finding with identifier `id`.
    void written(qint64 id);

  private:
    struct Writer;
    void writeFailed(const QString& error);

    ModelContainer& container_;
    std::shared_ptr<FindingsLog> log_;
    std::shared_ptr<Writer> writer_;  // used on `thread_` only
    QThread thread_;
    QObject* worker_;  // lives on `thread_`
    bool failing_ = false;
    QTimer* retry_;
    std::chrono::milliseconds quitBudget_{300};
};

}  // namespace corvane
