/*
 * Keeps run tokens as metadata rows numbered in the order they were vouched for. Changes are only
 * staged, while `trustedRuns` reads what is saved, so a new token shows up after the container's
 * next save.
 */
#include "store/trusted_runs.h"

#include <QSqlQuery>
#include <QVariant>

#include "store/model_container.h"

namespace corvane {

namespace {

// One metadata row per token, its value the order it was vouched for in. Rows rather than
// one list: each change is a statement that holds whatever order the saves come in.
constexpr const char* kTrustedRunPrefix = "trustedRun:";
// Repeats the prefix above as a pattern; the two must change together.
constexpr const char* kRows = "key GLOB 'trustedRun:*'";

}  // namespace

QStringList trustedRuns(const ModelContainer& container) {
    QSqlQuery query(container.database());
    query.setForwardOnly(true);
    QStringList tokens;
    // Takes the highest numbers first so that the limit drops the oldest; prepending then turns 7,
    // 6, 5 into 5, 6, 7. The cast compares numbers, as in text "10" sorts before "9".
    if (!query.exec(QString("SELECT substr(key, %1) FROM Metadata WHERE %2 "
                            "ORDER BY CAST(value AS INTEGER) DESC LIMIT %3")
                        .arg(QString(kTrustedRunPrefix).size() + 1)
                        .arg(kRows)
                        .arg(kMaxTrustedRuns)))
        return {};
    while (query.next()) tokens.prepend(query.value(0).toString());
    return tokens;
}

// The number is worked out when the statement runs: 1 with no rows, 33 after 32. Vouching again
// for a known token makes it the newest.
void trustRun(ModelContainer& container, const QString& token) {
    container.stage(ModelContainer::Table::Metadata,
                    QString("INSERT OR REPLACE INTO Metadata (key, value) VALUES (?, "
                            "(SELECT COALESCE(MAX(CAST(value AS INTEGER)), 0) + 1 FROM Metadata WHERE %1))")
                        .arg(kRows),
                    [key = kTrustedRunPrefix + token](QSqlQuery& query) { query.addBindValue(key); });
    // Has to run after the insert, or the new row would stay on top of a full set.
    container.stage(ModelContainer::Table::Metadata,
                    QString("DELETE FROM Metadata WHERE %1 AND key NOT IN (SELECT key FROM Metadata WHERE %1 "
                            "ORDER BY CAST(value AS INTEGER) DESC LIMIT %2)")
                        .arg(kRows)
                        .arg(kMaxTrustedRuns),
                    [](QSqlQuery&) {});
}

void distrustRun(ModelContainer& container, const QString& token) {
    container.stage(ModelContainer::Table::Metadata, "DELETE FROM Metadata WHERE key = ?",
                    [key = kTrustedRunPrefix + token](QSqlQuery& query) { query.addBindValue(key); });
}

}  // namespace corvane
