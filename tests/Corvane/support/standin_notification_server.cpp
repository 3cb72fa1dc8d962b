/*
 * Answers the desktop notification interface on the session bus for as long as the object lives:
 * the constructor claims the name and exports the slots, the destructor gives both up. Notify and
 * CloseNotification record what they are asked in public lists for a test to read, and
 * invokeAction sends a click back over the same connection.
 */
#include "standin_notification_server.h"

#include <QDBusMessage>

namespace corvtest {

StandInNotificationServer::StandInNotificationServer()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "standin-notifications")) {
    registered_ = connection_.isConnected() && connection_.registerService("org.freedesktop.Notifications") &&
                  connection_.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots);
}

StandInNotificationServer::~StandInNotificationServer() {
    connection_.unregisterObject("/org/freedesktop/Notifications");
    connection_.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("standin-notifications");
}

uint StandInNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                       const QString& summary, const QString& body, const QStringList& actions,
                                       const QVariantMap& hints, int timeout) {
    // A real server keeps the id of a notification it replaces.
    const uint id = replacesId != 0 && replacesId < nextId_ ? replacesId : nextId_++;
    // The first call with replacesId 0 gets id 1; then replacesId 1 gets 1 again, while replacesId
    // 7, not handed out yet, gets 2.
    calls.append({appName, replacesId, appIcon, summary, body, actions, hints, timeout, id});
    return id;
}

QStringList StandInNotificationServer::GetCapabilities() { return capabilities; }

// QtDBus sends the return value first and then each reference parameter, so the reply carries four
// strings.
QString StandInNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = "corvtest";
    version = "1";
    specVersion = "1.2";
    return "stand-in";
}

void StandInNotificationServer::CloseNotification(uint id) { closed.append(id); }

void StandInNotificationServer::invokeAction(uint id, const QString& key) {
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "ActionInvoked");
    signal << id << key;
    connection_.send(signal);
}

}  // namespace corvtest
