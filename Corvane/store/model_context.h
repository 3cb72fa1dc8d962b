#pragma once

#include <QSet>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "store/model_container.h"
#include "store/model_traits.h"

namespace corvane {

/// What to fetch: records whose text fields equal the given values, optionally sorted by
/// one field in reverse order and limited in number.
template <typename Model>
struct FetchDescriptor {
    struct Equals {
        QString field;
        QString value;
    };
    std::vector<Equals> predicate;
    std::optional<QString> reverseSortBy;
    std::optional<int> fetchLimit;
};

/// A unit of work on the store: inserts and deletions are kept until `save`, which writes
/// them in one transaction and tells the container's live queries. The main context saves
/// by itself on the next turn of the event loop after a change. Main thread only.
class ModelContext {
public:
    enum class Kind { Main, Fresh };

    ModelContext(ModelContainer& container, Kind kind) : container_(container), kind_(kind) {}
    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;

    /// Adds `record`, which gets its persistent identifier now.
    template <typename Model>
    void insert(const std::shared_ptr<Model>& record) {
        record->setPersistentModelID({ModelTraits<Model>::entity, container_.nextRowId(ModelTraits<Model>::entity)});
        stage(ModelTraits<Model>::entity, insertStatement<Model>(), [kept = record](QSqlQuery& query) {
            query.addBindValue(QVariant::fromValue<qlonglong>(kept->persistentModelID().rowId));
            ModelTraits<Model>::bind(query, *kept);
        });
    }

    /// Deletes `record` from the store.
    template <typename Model>
    void remove(const std::shared_ptr<Model>& record) {
        const qlonglong rowId = record->persistentModelID().rowId;
        stage(ModelTraits<Model>::entity, QString("DELETE FROM %1 WHERE id = ?").arg(ModelTraits<Model>::entity),
              [rowId](QSqlQuery& query) { query.addBindValue(rowId); });
    }

    /// Writes every pending change in one transaction. On failure nothing is written, the
    /// changes stay pending and `error` (when given) says why.
    bool save(QString* error = nullptr);

    /// Whether changes wait for `save`.
    bool hasChanges() const { return !pending_.empty(); }

    /// The saved records that `descriptor` selects, or nothing on a store error.
    template <typename Model>
    std::optional<std::vector<std::shared_ptr<Model>>> fetch(const FetchDescriptor<Model>& descriptor = {},
                                                             QString* error = nullptr) {
        const QStringList columns = QStringList{"id"} + ModelTraits<Model>::columns();
        auto query = select<Model>(columns.join(", "), descriptor, error);
        if (!query) return std::nullopt;
        std::vector<std::shared_ptr<Model>> records;
        while (query->next()) records.push_back(ModelTraits<Model>::read(*query));
        return records;
    }

    /// How many saved records `descriptor` selects (its limit applies), or nothing on error.
    template <typename Model>
    std::optional<qint64> fetchCount(const FetchDescriptor<Model>& descriptor = {}, QString* error = nullptr) {
        auto query = select<Model>("COUNT(*)", FetchDescriptor<Model>{descriptor.predicate, {}, {}}, error);
        if (!query || !query->next()) return std::nullopt;
        const qint64 count = query->value(0).toLongLong();
        return descriptor.fetchLimit ? std::min<qint64>(count, *descriptor.fetchLimit) : count;
    }

private:
    // Binds one change's values to its statement, which is prepared once per save.
    using Binder = std::function<void(QSqlQuery&)>;
    struct Change {
        QString entity;
        QString statement;
        Binder bind;
    };

    template <typename Model>
    static QString insertStatement() {
        const QStringList columns = QStringList{"id"} + ModelTraits<Model>::columns();
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i) marks << "?";
        return QString("INSERT INTO %1 (%2) VALUES (%3)").arg(ModelTraits<Model>::entity, columns.join(", "), marks.join(", "));
    }

    void stage(const QString& entity, QString statement, Binder bind);
    void scheduleAutosave(std::chrono::milliseconds delay);
    static QString lastError(const QSqlQuery& query);
    std::optional<QSqlQuery> prepareSelect(const QString& entity, const QStringList& knownFields,
                                           const QString& what, const std::vector<std::pair<QString, QString>>& equals,
                                           const std::optional<QString>& reverseSortBy,
                                           const std::optional<int>& limit, QString* error);

    template <typename Model>
    std::optional<QSqlQuery> select(const QString& what, const FetchDescriptor<Model>& d, QString* error) {
        std::vector<std::pair<QString, QString>> equals;
        for (const auto& e : d.predicate) equals.emplace_back(e.field, e.value);
        return prepareSelect(ModelTraits<Model>::entity, ModelTraits<Model>::columns(), what, equals, d.reverseSortBy,
                             d.fetchLimit, error);
    }

    ModelContainer& container_;
    Kind kind_;
    std::vector<Change> pending_;
    bool autosaveScheduled_ = false;
    bool saveFailing_ = false;  // said once on standard error until a save succeeds again
};

}  // namespace corvane
