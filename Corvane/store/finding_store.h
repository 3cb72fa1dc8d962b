#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <optional>
#include <vector>

#include "models/finding.h"

class QSqlDatabase;
class QSqlQuery;

namespace corvane {

class ModelContainer;

/// Which findings a search selects. Every condition left empty selects all.
struct FindingFilter {
    enum class State { Any, New, Acknowledged };

    /// Text the path or the rule name holds (ASCII letters in any case).
    QString text;
    /// Severities selected ("critical", "high", "warning", …).
    QStringList severities;
    /// A watched folder: findings at it or anywhere below it.
    QString folder;
    /// One rule name, exactly.
    QString rule;
    /// One event-type name ("Create", "Edit", "Rename", "Delete", "Chmod") among the finding's.
    /// A file put in place of another counts as "Edit", not as "Create" or "Rename": it is
    /// shown as edited.
    QString eventType;
    State state = State::Any;
    /// The time range, both ends included; an invalid time leaves that end open.
    QDateTime from;
    QDateTime to;

    friend bool operator==(const FindingFilter&, const FindingFilter&) = default;
};

/// Where a page of search results ends: the next page starts after this finding.
struct FindingCursor {
    qint64 timestampMsecs = 0;
    qint64 rowId = 0;
};

/// The stored findings. Each operation says what it does to the Finding table and keeps
/// its SQL text here; additions and acknowledgements are staged in the container and saved
/// on the next turn of the event loop, and `changed` follows every saved change. A clear
/// that can still be undone hides the findings it takes from every read until it is
/// carried out or undone. Main thread only.
class FindingStore : public QObject {
    Q_OBJECT
  public:
    explicit FindingStore(ModelContainer& container);

    /// The table's definition, for a new store, and its indexes.
    static QString createStatement();
    static QStringList indexStatements();
    /// Reads what the store needs to hand out identifiers. False (with `error`) on failure.
    bool load(QString* error);

    /// Adds `finding`, new, which gets its persistent identifier now.
    void add(const FindingRef& finding);

    /// The newest `limit` findings, newest first.
    std::optional<std::vector<FindingRef>> newest(int limit);
    /// The newest `limit` findings with this path and rule name.
    std::optional<std::vector<FindingRef>> newestMatching(const QString& path, const QString& rule,
                                                          int limit = 1);
    /// New alerts (critical or high, not acknowledged), `limit` at most: the critical ones
    /// first, then the high ones, each newest first, so that no flood of high ones pushes a
    /// critical one out of sight. Nothing on a read error.
    std::optional<std::vector<FindingRef>> newAlerts(int limit);
    /// The new critical alerts, newest first, `limit` at most. Nothing on a read error.
    std::optional<std::vector<FindingRef>> newCritical(int limit);
    /// The findings `filter` selects, newest first, `limit` at most, after `cursor`.
    std::optional<std::vector<FindingRef>> search(const FindingFilter& filter, int limit,
                                                  std::optional<FindingCursor> after = {});
    /// How many findings `filter` selects.
    std::optional<qint64> count(const FindingFilter& filter = {});
    /// The finding with this identifier, when stored and not hidden.
    FindingRef find(const PersistentIdentifier& id);
    /// The rule names of stored findings, sorted.
    QStringList ruleNames();

    /// How far new alerts are counted: `Attention::newAlerts` stops there.
    static constexpr qint64 kCountCap = 10000;

    /// How many new alerts there are (up to `kCountCap`) and the worst severity among them
    /// (`Other` when there is none).
    struct Attention {
        qint64 newAlerts = 0;
        Severity worstSeverity = Severity::Other;
        friend bool operator==(const Attention&, const Attention&) = default;
    };
    Attention attention();

    /// Marks these findings acknowledged.
    void acknowledge(const std::vector<PersistentIdentifier>& ids);
    /// Marks every finding acknowledged.
    void acknowledgeAll();
    /// Marks every finding acknowledged but the critical ones (also what is staged).
    void acknowledgeAllButCritical();

    /// Hides every finding stored so far from every read (the undoable part of a clear).
    void hideAll();
    /// Shows again what `hideAll` hid.
    void unhide();
    /// Whether a clear hides findings.
    bool hidesFindings() const { return hiddenThrough_ > 0; }
    /// Whether `id` is hidden by a clear.
    bool isHidden(const PersistentIdentifier& id) const { return id.rowId <= hiddenThrough_; }
    /// Deletes what `hideAll` hid, saving at once; it stays hidden until that is saved.
    void removeHidden();

    /// The same reads over another connection to the store (the history's searches run on
    /// a thread of their own), leaving out identifiers up to `hiddenThrough`.
    static std::optional<std::vector<FindingRef>> searchIn(const QSqlDatabase& db, qint64 hiddenThrough,
                                                           const FindingFilter& filter, int limit,
                                                           std::optional<FindingCursor> after = {});
    static std::optional<qint64> countIn(const QSqlDatabase& db, qint64 hiddenThrough,
                                         const FindingFilter& filter);
    static QStringList ruleNamesIn(const QSqlDatabase& db);
    /// Stored findings with identifiers above `rowId`, hidden or not, in the order they
    /// came (identifiers only grow, and are never given twice), `limit` at most; read over
    /// another connection (the findings log's thread).
    static std::optional<std::vector<FindingRef>> storedAfterIn(const QSqlDatabase& db, qint64 rowId,
                                                                int limit);
    /// The identifier the next finding gets: above every one this store ever gave.
    qint64 nextId() const { return nextRowId_; }
    /// What a clear hides now: identifiers up to this one.
    qint64 hiddenThrough() const { return hiddenThrough_; }

  signals:
    /// Findings were added, acknowledged, hidden, shown or removed.
    void changed();

  private:
    static std::optional<std::vector<FindingRef>> selectIn(const QSqlDatabase& db, qint64 hiddenThrough,
                                                           const QString& where,
                                                           const std::vector<QVariant>& values, int limit,
                                                           std::optional<FindingCursor> after);
    std::optional<std::vector<FindingRef>> select(const QString& where, const std::vector<QVariant>& values,
                                                  int limit, std::optional<FindingCursor> after);
    static FindingRef read(const QSqlQuery& query);

    ModelContainer& container_;
    qint64 nextRowId_ = 1;
    qint64 hiddenThrough_ = 0;    // findings with identifiers up to here are hidden by a clear
    qint64 removingThrough_ = 0;  // a deletion of hidden findings not saved yet
};

/// The cursor after `finding`.
FindingCursor cursorAfter(const Finding& finding);

}  // namespace corvane
