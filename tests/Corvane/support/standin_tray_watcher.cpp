/*
 * Offers a StatusNotifierWatcher on the session bus: registering an item adds its service to the
 * list that the exported property returns, and announces it by signal. The host property is true
 * from the start, whether or not a host registers.
 */
#include "standin_tray_watcher.h"

namespace corvtest {

StandInTrayWatcher::StandInTrayWatcher()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "standin-tray-watcher")) {
    // The name is claimed last, so whoever sees it appear can already call the object.
    registered_ =
        connection_.isConnected() &&
        connection_.registerObject("/StatusNotifierWatcher", this,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                       QDBusConnection::ExportAllProperties) &&
        connection_.registerService("org.kde.StatusNotifierWatcher");
}

StandInTrayWatcher::~StandInTrayWatcher() {
    connection_.unregisterService("org.kde.StatusNotifierWatcher");
    connection_.unregisterObject("/StatusNotifierWatcher");
    QDBusConnection::disconnectFromBus("standin-tray-watcher");
}

void StandInTrayWatcher::RegisterStatusNotifierItem(const QString& service) {
    items_.append(service);
    emit StatusNotifierItemRegistered(service);
}

void StandInTrayWatcher::RegisterStatusNotifierHost(const QString&) {
    emit StatusNotifierHostRegistered();
}

}  // namespace corvtest
