/*
 * Makes one running instance reachable through a session bus name: registerOnBus claims the name
 * for this object, activateRunning calls its owner from another process, and Activate turns that
 * call into a local signal.
 */
#include "platform/instance_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace corvane {

bool InstanceService::registerOnBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // The object goes up before the name, so a caller that finds the name also finds Activate at
    // the path.
    if (!bus.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots)) return false;
    // Not queued: a name that waits for another owner would answer for nobody.
    const auto reply = bus.interface()->registerService(kService, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(kPath);
        return false;
    }
    return true;
}

bool InstanceService::activateRunning() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // Blocks for up to 5000 ms; a timeout or an error comes back as another message type.
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(kService, kPath, kService, "Activate"), QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void InstanceService::Activate() {
    emit activationRequested();
}

}  // namespace corvane
