/*
 * Turns operations on findings into SQL over one table. Writes are staged in the container with a
 * function that binds their values, and the container's `saved` signal comes back here to emit
 * `changed`. Reads that return pages of findings end in `selectIn`, which adds the hidden limit,
 * the cursor and the order to a WHERE text; `conditions` writes that text for searches and counts.
 * Identifiers only grow, so one number, `hiddenThrough_`, describes what a clear hides: `hideAll`
 * sets it, `unhide` resets it and `removeHidden` makes the deletion real. `load` has to run before
 * `add`, or identifiers would start again at 1.
 */
#include "store/finding_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "store/model_container.h"
#include "store/table_columns.h"

namespace corvane {

namespace {

// The stored finding, column by column; rows are read by these positions.
struct FindingColumn {
    // The order must be that of kFindingColumns, because `read` takes values by position from a
    // SELECT over that list.
    enum : int { Id, Path, Rule, Severity, Types, Time, Acknowledged, Replaced };
};
constexpr Column kFindingColumns[] = {
    {"id", "INTEGER PRIMARY KEY"},
    {"path", "TEXT NOT NULL"},
    {"ruleName", "TEXT NOT NULL"},
    {"severity", "TEXT NOT NULL"},
    {"eventTypes", "TEXT NOT NULL"},
    {"timestamp", "INTEGER NOT NULL"},
    {"acknowledged", "INTEGER NOT NULL DEFAULT 0"},
    {"replaced", "INTEGER NOT NULL DEFAULT 0"},
};
// Catches a column added on one side only. Two columns swapped on one side would still pass, so
// the order has to be checked by hand.
static_assert(std::size(kFindingColumns) == FindingColumn::Replaced + 1);
const QString kColumns = columnList(kFindingColumns);
// New alerts: the panel lists all of them and the tray counts them, so they have an index
// of their own that stays small however many findings are acknowledged.
constexpr const char* kNewAlert = "acknowledged = 0 AND severity IN ('critical', 'high')";

// Compact JSON, so Create and Edit become ["Create","Edit"]. The event-type filter searches this
// text for a quoted name and depends on the form.
QString encodeTypes(const QStringList& types) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(types)).toJson(QJsonDocument::Compact));
}

// A LIKE pattern that matches `text` literally anywhere.
QString containsPattern(const QString& text) {
    QString escaped = text;
    // The backslash goes first; done later, it would double the backslashes just put before % and
    // _. For example, 50%_a becomes %50\%\_a%. The query must name the backslash in its ESCAPE
    // clause.
    escaped.replace('\\', "\\\\").replace('%', "\\%").replace('_', "\\_");
    return '%' + escaped + '%';
}

}  // namespace

// Both parts are needed: findings may share a millisecond, and the identifier then decides where
// the page ended. The finding must already have its identifier.
FindingCursor cursorAfter(const Finding& finding) {
    return FindingCursor{finding.timestamp().toMSecsSinceEpoch(), finding.persistentModelID().rowId};
}

FindingStore::FindingStore(ModelContainer& container) : QObject(nullptr), container_(container) {
    // If a clear through 50 is being deleted and a newer one has since hidden through 80, the two
    // numbers differ and 80 stays; if they are equal, hiding ends. This happens before `changed`,
    // so that listeners reading in response see the new state.
    connect(&container_, &ModelContainer::saved, this, [this](ModelContainer::Table table) {
        if (table != ModelContainer::Table::Finding) return;
        // Findings a newer clear hides stay hidden.
        if (removingThrough_ > 0 && hiddenThrough_ == std::exchange(removingThrough_, 0)) hiddenThrough_ = 0;
        emit changed();
    });
}

QString FindingStore::createStatement() {
    return createTableStatement("Finding", kFindingColumns);
}

QStringList FindingStore::indexStatements() {
    // SQLite uses a partial index only where the query's own condition implies the index's. The
    // alert reads therefore paste in the same kNewAlert text; rewording it in one place could
    // leave them scanning the table.
    return {
        "CREATE INDEX IF NOT EXISTS FindingByTimestamp ON Finding (timestamp)",
        QString("CREATE INDEX IF NOT EXISTS FindingNewAlerts ON Finding (timestamp) WHERE %1").arg(kNewAlert),
        // The panel lists critical ones before high ones, each newest first: walked in
        // that order, neither a flood of high ones nor a sort stands before the critical.
        // It also answers whether a critical one is new.
        QString("CREATE INDEX IF NOT EXISTS FindingNewAlertsBySeverityTime ON Finding (severity, timestamp) "
                "WHERE %1")
            .arg(kNewAlert),
        // Its first column: what the index above now does.
        QString("DROP INDEX IF EXISTS FindingNewAlertsBySeverity")};
}

bool FindingStore::load(QString* error) {
    QSqlQuery max(container_.database());
    // COALESCE turns the NULL of an empty table into 0, so the first identifier is 1.
    if (!max.exec("SELECT COALESCE(MAX(id), 0) FROM Finding") || !max.next()) {
        *error = max.lastError().text();
        return false;
    }
    nextRowId_ = max.value(0).toLongLong() + 1;
    // Identifiers are never given twice, not even after the findings that had them were
    // deleted: readers outside the store (the findings log) go by them.
    QSqlQuery from(container_.database());
    // The larger number wins. With 40 as the highest stored identifier and 58 kept in the
    // metadata, the next finding gets 58, not 41. Without a metadata row the table alone decides.
    if (from.exec("SELECT value FROM Metadata WHERE key = 'findingIdsFrom'") && from.next())
        nextRowId_ = std::max(nextRowId_, from.value(0).toLongLong());
    return true;
}

// A reader goes on by passing the last identifier it got. What a clear hides is deliberately not
// left out here, unlike in `selectIn`.
std::optional<std::vector<FindingRef>> FindingStore::storedAfterIn(const QSqlDatabase& db, qint64 rowId,
                                                                   int limit) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QString("SELECT %1 FROM Finding WHERE id > ? ORDER BY id LIMIT ?").arg(kColumns)))
        return std::nullopt;
    query.addBindValue(QVariant::fromValue<qlonglong>(rowId));
    // SQLite takes a negative LIMIT as no limit at all, so a negative value is raised to 0 and
    // returns nothing.
    query.addBindValue(std::max(0, limit));
    if (!query.exec()) return std::nullopt;
    std::vector<FindingRef> found;
    while (query.next()) found.push_back(read(query));
    return found;
}

void FindingStore::add(const FindingRef& finding) {
    // The identifier is given before anything is saved, so `nextRowId_ - 1` also covers findings
    // that are only staged. The clear and acknowledge operations build on this.
    finding->setPersistentModelID({"Finding", nextRowId_++});
    // Bound in the columns' order.
    container_.stage(
        ModelContainer::Table::Finding, insertStatement("Finding", kFindingColumns),
        [kept = finding](QSqlQuery& query) {
            // The function shares ownership of the finding and reads its fields when it is called,
            // not when it is staged. The finding therefore stays alive until then, and a change
            // made to it in between is what gets stored.
            query.addBindValue(QVariant::fromValue<qlonglong>(kept->persistentModelID().rowId));
            query.addBindValue(kept->path());
            query.addBindValue(kept->ruleName());
            query.addBindValue(kept->severity());
            query.addBindValue(encodeTypes(kept->eventTypes()));
            query.addBindValue(QVariant::fromValue<qlonglong>(kept->timestamp().toMSecsSinceEpoch()));
            query.addBindValue(kept->isAcknowledged() ? 1 : 0);
            query.addBindValue(kept->replaced() ? 1 : 0);
        });
}

FindingRef FindingStore::read(const QSqlQuery& query) {
    QStringList types;
    // Text that is not a JSON array gives an empty list, so such a row is still read, with no
    // event types.
    for (const auto& value :
         QJsonDocument::fromJson(query.value(FindingColumn::Types).toString().toUtf8()).array())
        types << value.toString();
    // Time is stored as milliseconds since the epoch and comes back in UTC, whatever zone the
    // finding was made with.
    auto f = std::make_shared<Finding>(
        query.value(FindingColumn::Path).toString(), query.value(FindingColumn::Rule).toString(),
        query.value(FindingColumn::Severity).toString(), types,
        QDateTime::fromMSecsSinceEpoch(query.value(FindingColumn::Time).toLongLong(), Qt::UTC));
    f->setAcknowledged(query.value(FindingColumn::Acknowledged).toLongLong() != 0);
    f->setReplaced(query.value(FindingColumn::Replaced).toLongLong() != 0);
    f->setPersistentModelID({"Finding", query.value(FindingColumn::Id).toLongLong()});
    return f;
}

std::optional<std::vector<FindingRef>> FindingStore::select(const QString& where,
                                                            const std::vector<QVariant>& values, int limit,
                                                            std::optional<FindingCursor> after) {
    return selectIn(container_.database(), hiddenThrough_, where, values, limit, after);
}

// Marks are positional, so values must be bound in the order the text is built: hidden limit, the
// caller's values, the cursor's three, then the limit. A new condition needs its value at the
// matching place.
std::optional<std::vector<FindingRef>> FindingStore::selectIn(const QSqlDatabase& db, qint64 hiddenThrough,
                                                              const QString& where,
                                                              const std::vector<QVariant>& values, int limit,
                                                              std::optional<FindingCursor> after) {
    // Every read leaves out what a pending clear hides; values are always bound. "+id"
    // keeps SQLite from taking that condition for a range of rows to walk: the indexes
    // on time serve every read better.
    QString statement = QString("SELECT %1 FROM Finding WHERE +id > ?").arg(kColumns);
    // The parentheses keep an OR in the caller's text from undoing the hidden condition.
    if (!where.isEmpty()) statement += " AND (" + where + ")";
    // After a cursor at time 1000 and identifier 7, this takes rows earlier than 1000, and those
    // at 1000 with identifiers up to 6. Unlike an offset, it neither repeats nor skips rows when
    // new findings arrive between pages.
    if (after) statement += " AND (timestamp < ? OR (timestamp = ? AND id < ?))";
    // The identifier breaks ties in time. The cursor condition compares the same two keys, so the
    // two must change together.
    statement += " ORDER BY timestamp DESC, id DESC LIMIT ?";
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(statement)) return std::nullopt;
    query.addBindValue(QVariant::fromValue<qlonglong>(hiddenThrough));
    for (const QVariant& value : values) query.addBindValue(value);
    if (after) {
        query.addBindValue(QVariant::fromValue<qlonglong>(after->timestampMsecs));
        query.addBindValue(QVariant::fromValue<qlonglong>(after->timestampMsecs));
        query.addBindValue(QVariant::fromValue<qlonglong>(after->rowId));
    }
    query.addBindValue(std::max(0, limit));
    if (!query.exec()) return std::nullopt;
    std::vector<FindingRef> found;
    while (query.next()) found.push_back(read(query));
    return found;
}

std::optional<std::vector<FindingRef>> FindingStore::newest(int limit) {
    return select({}, {}, limit, {});
}

std::optional<std::vector<FindingRef>> FindingStore::newestMatching(const QString& path, const QString& rule,
                                                                    int limit) {
    return select("path = ? AND ruleName = ?", {path, rule}, limit, {});
}

std::optional<std::vector<FindingRef>> FindingStore::newAlerts(int limit) {
    // Two reads instead of one sorted by severity: each fixes the severity and can walk the index
    // on severity and time from its newest end.
    auto found = select(QString("%1 AND severity = 'critical'").arg(kNewAlert), {}, limit, {});
    // Returns here on a read error, or when critical alerts fill the limit. Otherwise high ones
    // take what is left: with a limit of 5 and 3 critical alerts, at most 2.
    if (!found || static_cast<int>(found->size()) >= limit) return found;
    auto high = select(QString("%1 AND severity = 'high'").arg(kNewAlert), {},
                       limit - static_cast<int>(found->size()), {});
    // A failed second read drops the critical alerts already found, so a caller never takes a
    // partial list for a whole one.
    if (!high) return std::nullopt;
    found->insert(found->end(), high->begin(), high->end());
    return found;
}

std::optional<std::vector<FindingRef>> FindingStore::newCritical(int limit) {
    return select(QString("%1 AND severity = 'critical'").arg(kNewAlert), {}, limit, {});
}

namespace {

// The WHERE text of `filter` and the values it binds, in order.
std::pair<QString, std::vector<QVariant>> conditions(const FindingFilter& filter) {
    // Each condition adds its text and its values in the same step, because marks and values are
    // matched by order alone. Parts that contain an OR carry their own parentheses, since they are
    // joined with AND.
    QStringList where;
    std::vector<QVariant> values;
    if (!filter.text.isEmpty()) {
        where << "(path LIKE ? ESCAPE '\\' OR ruleName LIKE ? ESCAPE '\\')";
        values.emplace_back(containsPattern(filter.text));
        values.emplace_back(containsPattern(filter.text));
    }
    if (!filter.severities.isEmpty()) {
        QStringList marks;
        for (const QString& severity : filter.severities) {
            marks << "?";
            values.emplace_back(severity);
        }
        where << "severity IN (" + marks.join(", ") + ")";
    }
    if (!filter.folder.isEmpty()) {
        // The closing slash keeps /etc from also matching /etcetera, while the root folder / stays
        // as it is. Comparing a prefix rather than using LIKE keeps % and _ literal and letter
        // case significant.
        const QString prefix = filter.folder.endsWith('/') ? filter.folder : filter.folder + '/';
        where << "(path = ? OR substr(path, 1, ?) = ?)";
        values.emplace_back(filter.folder);
        values.emplace_back(static_cast<int>(prefix.size()));
        values.emplace_back(prefix);
    }
    if (!filter.rule.isEmpty()) {
        where << "ruleName = ?";
        values.emplace_back(filter.rule);
    }
    if (!filter.eventType.isEmpty()) {
        // Types are stored as a JSON array of names: the name in quotes is one element.
        const QString element = encodeTypes({filter.eventType}).mid(1).chopped(1);
        if (filter.eventType == "Edit") {
            where << "(instr(eventTypes, ?) > 0 OR replaced <> 0)";
        } else if (filter.eventType == "Create" || filter.eventType == "Rename") {
            where << "(instr(eventTypes, ?) > 0 AND replaced = 0)";
        } else {
            where << "instr(eventTypes, ?) > 0";
        }
        // One value is enough, as each branch above has exactly one mark.
        values.emplace_back(element);
    }
    if (filter.state == FindingFilter::State::New) where << "acknowledged = 0";
    if (filter.state == FindingFilter::State::Acknowledged) where << "acknowledged <> 0";
    if (filter.from.isValid()) {
        where << "timestamp >= ?";
        values.emplace_back(QVariant::fromValue<qlonglong>(filter.from.toMSecsSinceEpoch()));
    }
    if (filter.to.isValid()) {
        where << "timestamp <= ?";
        values.emplace_back(QVariant::fromValue<qlonglong>(filter.to.toMSecsSinceEpoch()));
    }
    // An empty filter gives an empty text, and callers then leave out the AND.
    return {where.join(" AND "), std::move(values)};
}

}  // namespace

std::optional<std::vector<FindingRef>> FindingStore::search(const FindingFilter& filter, int limit,
                                                            std::optional<FindingCursor> after) {
    return searchIn(container_.database(), hiddenThrough_, filter, limit, after);
}

// Takes the hidden limit as a parameter, since `hiddenThrough_` belongs to the main thread and
// must not be read from another one.
std::optional<std::vector<FindingRef>> FindingStore::searchIn(const QSqlDatabase& db, qint64 hiddenThrough,
                                                              const FindingFilter& filter, int limit,
                                                              std::optional<FindingCursor> after) {
    const auto [where, values] = conditions(filter);
    return selectIn(db, hiddenThrough, where, values, limit, after);
}

std::optional<qint64> FindingStore::count(const FindingFilter& filter) {
    return countIn(container_.database(), hiddenThrough_, filter);
}

std::optional<qint64> FindingStore::countIn(const QSqlDatabase& db, qint64 hiddenThrough,
                                            const FindingFilter& filter) {
    const auto [where, values] = conditions(filter);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Uses the same conditions and hidden limit as `searchIn`, so the count fits the pages a
    // search returns.
    if (!query.prepare("SELECT COUNT(*) FROM Finding WHERE +id > ?" +
                       (where.isEmpty() ? QString() : " AND " + where)))
        return std::nullopt;
    query.addBindValue(QVariant::fromValue<qlonglong>(hiddenThrough));
    for (const QVariant& value : values) query.addBindValue(value);
    if (!query.exec() || !query.next()) return std::nullopt;
    return query.value(0).toLongLong();
}

FindingRef FindingStore::find(const PersistentIdentifier& id) {
    auto found = select("id = ?", {QVariant::fromValue<qlonglong>(id.rowId)}, 1, {});
    // A read error, an unknown identifier and a hidden finding all give null; callers cannot tell
    // them apart.
    return found && !found->empty() ? found->front() : nullptr;
}

QStringList FindingStore::ruleNames() {
    return ruleNamesIn(container_.database());
}

QStringList FindingStore::ruleNamesIn(const QSqlDatabase& db) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    QStringList names;
    // A failed read looks like a store without findings: an empty list. Names of findings hidden
    // by a clear are still included.
    if (!query.exec("SELECT DISTINCT ruleName FROM Finding ORDER BY ruleName")) return names;
    while (query.next()) names << query.value(0).toString();
    return names;
}

FindingStore::Attention FindingStore::attention() {
    QSqlQuery query(container_.database());
    query.setForwardOnly(true);
    // Counted up to a cap: past it the number tells nobody more, and counting a flood's
    // hundreds of thousands after every save would stall the application. Both reads are
    // answered by the new alerts' own indexes.
    query.prepare(
        QString("SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM Finding WHERE %1 AND +id > ? LIMIT ?)), "
                "EXISTS (SELECT 1 FROM Finding WHERE %1 AND severity = 'critical' AND +id > ?)")
            .arg(kNewAlert));
    // One value for each mark in order: hidden limit, cap, hidden limit again. With 12000 new
    // alerts the count says 10000, while the separate EXISTS still notices a critical one beyond
    // the cap.
    query.addBindValue(QVariant::fromValue<qlonglong>(hiddenThrough_));
    query.addBindValue(QVariant::fromValue<qlonglong>(kCountCap));
    query.addBindValue(QVariant::fromValue<qlonglong>(hiddenThrough_));
    Attention attention;
    // On a read error the result is zero alerts and `Other`, the same as when nothing is new.
    if (!query.exec() || !query.next()) return attention;
    attention.newAlerts = query.value(0).toLongLong();
    // kNewAlert admits only critical and high, so if there are alerts and none is critical, the
    // worst is high.
    if (attention.newAlerts > 0)
        attention.worstSeverity = query.value(1).toLongLong() ? Severity::Critical : Severity::High;
    return attention;
}

void FindingStore::acknowledge(const std::vector<PersistentIdentifier>& ids) {
    for (const PersistentIdentifier& id : ids) {
        container_.stage(ModelContainer::Table::Finding, "UPDATE Finding SET acknowledged = 1 WHERE id = ?",
                         [rowId = id.rowId](QSqlQuery& query) {
                             query.addBindValue(QVariant::fromValue<qlonglong>(rowId));
                         });
    }
}

void FindingStore::acknowledgeAll() {
    // Also what is staged but not saved yet: it was added before this.
    const qint64 through = nextRowId_ - 1;
    container_.stage(
        ModelContainer::Table::Finding,
        "UPDATE Finding SET acknowledged = 1 WHERE acknowledged = 0 AND id <= ?",
        [through](QSqlQuery& query) { query.addBindValue(QVariant::fromValue<qlonglong>(through)); });
}

void FindingStore::acknowledgeAllButCritical() {
    const qint64 through = nextRowId_ - 1;
    container_.stage(
        ModelContainer::Table::Finding,
        "UPDATE Finding SET acknowledged = 1 WHERE acknowledged = 0 AND id <= ? AND severity <> "
        "'critical'",
        [through](QSqlQuery& query) { query.addBindValue(QVariant::fromValue<qlonglong>(through)); });
}

void FindingStore::hideAll() {
    // Only this number changes and nothing is written, which is what makes the clear undoable.
    // Staged findings are covered too; if no identifier was ever given, it is 0 and hides nothing.
    hiddenThrough_ = nextRowId_ - 1;
    emit changed();
}

void FindingStore::unhide() {
    if (hiddenThrough_ == 0) return;
    hiddenThrough_ = 0;
    emit changed();
}

void FindingStore::removeHidden() {
    if (hiddenThrough_ == 0) return;
    // The limit is copied, so a newer `hideAll` before the save cannot widen this deletion.
    container_.stage(ModelContainer::Table::Finding, "DELETE FROM Finding WHERE id <= ?",
                     [through = hiddenThrough_](QSqlQuery& query) {
                         query.addBindValue(QVariant::fromValue<qlonglong>(through));
                     });
    // In the same transaction: where identifiers go on from, should no finding be left.
    container_.stage(ModelContainer::Table::Finding,
                     "INSERT OR REPLACE INTO Metadata (key, value) VALUES ('findingIdsFrom', ?)",
                     [from = nextRowId_](QSqlQuery& query) { query.addBindValue(QString::number(from)); });
    // They stay hidden until the deletion is saved, however long a full disk delays it.
    removingThrough_ = hiddenThrough_;
    container_.save();
}

}  // namespace corvane
