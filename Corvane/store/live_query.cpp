/*
 * Collapses bursts of the container's change signals for one entity into a single deferred
 * refetch, which emits `changed` only if the records differ.
 */
#include "store/live_query.h"

#include <QTimer>

namespace corvane {

LiveQueryBase::LiveQueryBase(ModelContainer& container, QString entity, QObject* parent)
    : QObject(parent), container_(&container), entity_(std::move(entity)) {
    connect(&container, &ModelContainer::recordsChanged, this, [this](const QStringList& entities) {
        if (entities.contains(entity_)) scheduleRefresh();
    });
}

void LiveQueryBase::scheduleRefresh() {
    // Saves in a burst are answered with one fetch.
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the fetch, so a change arriving during `refresh` or a `changed` handler
        // queues another.
        scheduled_ = false;
        // `container_` is null if the container was destroyed before the timer fired.
        if (container_ && refresh()) emit changed();
    });
}

}  // namespace corvane
