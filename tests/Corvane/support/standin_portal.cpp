/*
 * Plays the desktop portal's file chooser: OpenFile and SaveFile both go through record, which
 * notes the call and returns a request path at once, without any choice made. The choice follows
 * separately, when the test calls respond, as a Response signal on the path of the latest call.
 */
#include "standin_portal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>

#include "platform/file_chooser.h"

namespace corvtest {

using corvane::PortalFilter;
using corvane::registerPortalTypes;

StandInPortal::StandInPortal()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "standin-portal")) {
    // The object is exported before the name is claimed, so a caller that sees the name finds the
    // chooser ready.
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
    return record("OpenFile", parentWindow, title, options);
}

QDBusObjectPath StandInPortal::SaveFile(const QString& parentWindow, const QString& title,
                                        const QVariantMap& options) {
    return record("SaveFile", parentWindow, title, options);
}

QStringList StandInPortal::filterNames(const QVariantMap& options) {
    registerPortalTypes();
    QStringList names;
    const QVariant filters = options.value("filters");
    // A nested D-Bus structure arrives still packed as a QDBusArgument; a call without filters
    // ends here with an empty list.
    if (!filters.canConvert<QDBusArgument>()) return names;
    QList<PortalFilter> list;
    filters.value<QDBusArgument>() >> list;
    for (const PortalFilter& filter : list) names << filter.name;
    return names;
}

QDBusObjectPath StandInPortal::record(const QString& method, const QString& parentWindow,
                                      const QString& title, const QVariantMap& options) {
    // The request's path as portals make it: the caller's name and its token.
    QString sender = message().service().mid(1);
    // Caller ":1.42" with token "t" gets a path ending in "request/1_42/t", since dots are not
    // allowed in object paths.
    sender.replace('.', '_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                             .arg(sender, options.value("handle_token").toString());
    // Recorded before the reply leaves, so a test may see the call while its caller does not know
    // the path yet.
    calls.append({method, parentWindow, title, options, path});
    return QDBusObjectPath(path);
}

// Needs at least one recorded call, because it reads calls.back().
void StandInPortal::respond(uint response, const QStringList& uris, const QString& filter) const {
    QDBusMessage signal =
        QDBusMessage::createSignal(calls.back().requestPath, "org.freedesktop.portal.Request", "Response");
    QVariantMap results{{"uris", uris}};
    if (!filter.isEmpty()) {
        registerPortalTypes();
        results.insert("current_filter", QVariant::fromValue(PortalFilter{filter, {{0, "*"}}}));
    }
    signal << response << results;
    connection_.send(signal);
}

}  // namespace corvtest
