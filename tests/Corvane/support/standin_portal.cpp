#include "standin_portal.h"

#include <QDBusMessage>

namespace corvtest {

StandInPortal::StandInPortal()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "standin-portal")) {
    registered_ = connection_.isConnected() &&
                  connection_.registerObject("/org/freedesktop/portal/desktop", this,
                                             QDBusConnection::ExportAllSlots) &&
                  connection_.registerService("org.freedesktop.portal.Desktop");
}

StandInPortal::~StandInPortal() {
    connection_.unregisterService("org.freedesktop.portal.Desktop");
    connection_.unregisterObject("/org/freedesktop/portal/desktop");
    QDBusConnection::disconnectFromBus("standin-portal");
}

QDBusObjectPath StandInPortal::OpenFile(const QString& parentWindow, const QString& title,
                                        const QVariantMap& options) {
    // The request's path as portals make it: the caller's name and its token.
    QString sender = message().service().mid(1);
    sender.replace('.', '_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                             .arg(sender, options.value("handle_token").toString());
    calls.append({parentWindow, title, options, path});
    return QDBusObjectPath(path);
}

void StandInPortal::respond(uint response, const QStringList& uris) const {
    QDBusMessage signal =
        QDBusMessage::createSignal(calls.back().requestPath, "org.freedesktop.portal.Request", "Response");
    signal << response << QVariantMap{{"uris", uris}};
    connection_.send(signal);
}

}  // namespace corvtest
