/*
 * Turns directories and findings into table rows and back. `bind` adds its values in the order of
 * `columns()`, after the id that `ModelContext::insert` has bound first; `read` therefore finds
 * the id at 0 and the first column at 1. A column that is added or moved has to change in
 * `columns()`, `columnTypes()`, `bind` and `read` together.
 */
#include "store/model_traits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

namespace corvane {

void ModelTraits<Directory>::bind(QSqlQuery& query, const Directory& d) {
    // The URL is kept in its encoded form, which round-trips every path exactly.
    query.addBindValue(d.url().toString(QUrl::FullyEncoded));
    query.addBindValue(d.watchNewFiles());
    query.addBindValue(d.watchNewDirectories());
    query.addBindValue(d.isRepository());
    query.addBindValue(d.isPromptFolder());
}

std::shared_ptr<Directory> ModelTraits<Directory>::read(const QSqlQuery& query) {
    auto d = std::make_shared<Directory>(QUrl(query.value(1).toString(), QUrl::StrictMode), query.value(2).toBool(),
                                         query.value(3).toBool(), query.value(4).toBool(), query.value(5).toBool());
    d->setPersistentModelID({entity, query.value(0).toLongLong()});
    return d;
}

void ModelTraits<Finding>::bind(QSqlQuery& query, const Finding& f) {
    query.addBindValue(f.path());
    query.addBindValue(f.ruleName());
    query.addBindValue(f.severity());
    // The list shares one text column as a JSON array, so a type containing a comma or a quote
    // comes back intact.
    query.addBindValue(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(f.eventTypes())).toJson(QJsonDocument::Compact)));
    query.addBindValue(f.timestamp().toMSecsSinceEpoch());
}

std::shared_ptr<Finding> ModelTraits<Finding>::read(const QSqlQuery& query) {
    QStringList types;
    // Text that does not parse yields an empty array: the finding is still read, with no event
    // types.
    for (const auto& value : QJsonDocument::fromJson(query.value(4).toString().toUtf8()).array()) types << value.toString();
    auto f = std::make_shared<Finding>(query.value(1).toString(), query.value(2).toString(), query.value(3).toString(),
                                       types, QDateTime::fromMSecsSinceEpoch(query.value(5).toLongLong(), Qt::UTC));
    f->setPersistentModelID({entity, query.value(0).toLongLong()});
    return f;
}

}  // namespace corvane
