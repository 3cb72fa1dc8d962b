/*
 * Queues inserts and deletions as SQL text paired with a binder, and writes the queue in one
 * transaction. `stage` fills the queue and, in the main context, arms a timer that calls `save`;
 * in other contexts the caller has to call it. The queue is emptied only after a commit, so a
 * failed save can be repeated whole. Reads go through `prepareSelect` straight to the database and
 * do not look at the queue, so a staged insert is not found until it is saved.
 */
#include "store/model_context.h"

#include <QSqlError>
#include <QTimer>
#include <cstdio>

namespace corvane {

QString ModelContext::lastError(const QSqlQuery& query) { return query.lastError().text(); }

void ModelContext::stage(const QString& entity, QString statement, Binder bind) {
    // The binder runs at save time, not here: an insert's binder holds the record itself, so the
    // values written are those the record has then.
    pending_.push_back(Change{entity, std::move(statement), std::move(bind)});
    if (kind_ == Kind::Main) scheduleAutosave(std::chrono::milliseconds(0));
}

void ModelContext::scheduleAutosave(std::chrono::milliseconds delay) {
    // One timer serves a whole burst of changes. A change staged during the five-second wait after
    // a failure joins that retry and does not bring it forward.
    if (autosaveScheduled_) return;
    // The main context saves by itself: what a view inserts reaches the disk soon. A save
    // that fails (a full disk) keeps its changes and is tried again a little later.
    autosaveScheduled_ = true;
    // The container is the timer's context object, so destroying it cancels the call. The lambda
    // uses `this`, so the context must still exist when the timer fires.
    QTimer::singleShot(delay, &container_, [this] {
        // Cleared before saving; otherwise the retry below would return at once and no timer would
        // be armed.
        autosaveScheduled_ = false;
        if (!save()) scheduleAutosave(std::chrono::seconds(5));
    });
}

bool ModelContext::save(QString* error) {
    if (pending_.empty()) return true;
    QString failure;
    QSqlDatabase db = container_.database();
    if (!container_.reviveIfDeleted()) {
        failure = "the store file was deleted and could not be written anew";
    } else if (!db.transaction()) {
        failure = db.lastError().text();
    } else {
        // Keyed by SQL text: fifty inserts and three deletions of one entity prepare two
        // statements, not fifty-three.
        QHash<QString, QSqlQuery> prepared;
        for (const Change& change : pending_) {
            auto it = prepared.find(change.statement);
            if (it == prepared.end()) {
                it = prepared.insert(change.statement, QSqlQuery(db));
                if (!it->prepare(change.statement)) {
                    failure = lastError(*it);
                    break;
                }
            }
            change.bind(*it);
            if (!it->exec()) {
                failure = lastError(*it);
                break;
            }
        }
        // Releases the statements before the transaction ends, since SQLite can refuse to commit
        // while one is still in progress.
        prepared.clear();
        if (failure.isEmpty() && !db.commit()) failure = db.lastError().text();
        // Also needed after a failed commit, which can leave the transaction open and make the
        // next `transaction()` fail.
        if (!failure.isEmpty()) db.rollback();
    }
    if (!failure.isEmpty()) {
        // Only the main context tries again by itself, so only its failures are worth a line.
        if (kind_ == Kind::Main && !saveFailing_) {
            std::fprintf(stderr, "Corvane: could not save to the store, keeping %zu changes to try again: %s\n",
                         pending_.size(), failure.toLocal8Bit().constData());
            saveFailing_ = true;
        }
        if (error) *error = failure;
        return false;
    }
    if (saveFailing_) std::fprintf(stderr, "Corvane: saved to the store again\n");
    saveFailing_ = false;
    QStringList entities;
    for (const Change& change : pending_) {
        if (!entities.contains(change.entity)) entities << change.entity;
    }
    // Emptied before the signal: a slot may stage or save again, and its changes must neither be
    // wiped here nor written twice.
    pending_.clear();
    emit container_.recordsChanged(entities);
    return true;
}

std::optional<QSqlQuery> ModelContext::prepareSelect(const QString& entity, const QStringList& knownFields,
                                                     const QString& what,
                                                     const std::vector<std::pair<QString, QString>>& equals,
                                                     const std::optional<QString>& reverseSortBy,
                                                     const std::optional<int>& limit, QString* error) {
    const auto fail = [&](const QString& why) -> std::optional<QSqlQuery> {
        if (error) *error = why;
        return std::nullopt;
    };
    // Field names come from code, never from data, but are still checked against the
    // model before they become part of the statement; values are always bound.
    QString statement = QString("SELECT %1 FROM %2").arg(what, entity);
    QStringList conditions;
    for (const auto& [field, value] : equals) {
        if (!knownFields.contains(field)) return fail("unknown field " + field);
        conditions << field + " = ?";
    }
    if (!conditions.isEmpty()) statement += " WHERE " + conditions.join(" AND ");
    if (reverseSortBy) {
        if (!knownFields.contains(*reverseSortBy)) return fail("unknown field " + *reverseSortBy);
        // The id settles ties, so records with equal sort values keep a fixed order and a limit
        // cuts at the same place each time.
        statement += " ORDER BY " + *reverseSortBy + " DESC, id DESC";
    }
    // SQLite takes a negative limit as no limit; clamped, -1 selects nothing.
    if (limit) statement += " LIMIT " + QString::number(std::max(0, *limit));
    QSqlQuery query(container_.database());
    query.setForwardOnly(true);
    if (!query.prepare(statement)) return fail(query.lastError().text());
    // Values go in by position, so this loop must follow the same order as the conditions above.
    for (const auto& [field, value] : equals) query.addBindValue(value);
    if (!query.exec()) return fail(query.lastError().text());
    // Already executed and standing before the first row: the caller starts with `next()`.
    return query;
}

}  // namespace corvane
