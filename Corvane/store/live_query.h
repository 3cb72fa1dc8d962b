#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <vector>

#include "store/model_context.h"

namespace corvane {

/// The signal side of a live query (templates cannot carry Qt signals).
class LiveQueryBase : public QObject {
    Q_OBJECT
public:
    explicit LiveQueryBase(ModelContainer& container, QString entity, QObject* parent = nullptr);

signals:
    /// The set of records changed, judged by identity. Emitted on the main thread.
    void changed();

protected:
    /// Re-runs the fetch; returns whether the records' identities changed.
    virtual bool refresh() = 0;
    ModelContainer& container() { return *container_; }

private:
    void scheduleRefresh();

    QPointer<ModelContainer> container_;
    QString entity_;
    bool scheduled_ = false;
};

/// The records that a fetch selects, kept current: whenever records of the model are
/// saved as inserted or deleted (by any context), the fetch runs again on the next turn
/// of the event loop, and `changed` is emitted when the set of records differs.
template <typename Model>
class LiveQuery final : public LiveQueryBase {
public:
    explicit LiveQuery(ModelContainer& container, FetchDescriptor<Model> descriptor = {}, QObject* parent = nullptr)
        : LiveQueryBase(container, ModelTraits<Model>::entity, parent), descriptor_(std::move(descriptor)) {
        refresh();
    }

    /// The current records, in the fetch's order.
    const std::vector<std::shared_ptr<Model>>& records() const { return records_; }

protected:
    bool refresh() override {
        auto fetched = container().mainContext().template fetch<Model>(descriptor_);
        if (!fetched) return false;
        const bool same = fetched->size() == records_.size() &&
                          std::equal(fetched->begin(), fetched->end(), records_.begin(), [](const auto& a, const auto& b) {
                              return a->persistentModelID() == b->persistentModelID();
                          });
        if (same) return false;
        records_ = std::move(*fetched);
        return true;
    }

private:
    FetchDescriptor<Model> descriptor_;
    std::vector<std::shared_ptr<Model>> records_;
};

}  // namespace corvane
