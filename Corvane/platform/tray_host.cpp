/*
 * Finds a system tray that can host the icon, asking the X server first and the session bus
 * second. The timer and the watcher service's registration both lead to check(), which start()
 * also runs once itself. The X11 answer comes within the call, the bus answer later in a callback.
 * Once a host is found, found_ stays set: the timer stops and later checks return at once.
 */
#include "platform/tray_host.h"

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>

namespace corvane {

namespace {

// A host that appears between two looks is docked to within this time, whatever signal
// was missed (XEmbed trays announce themselves only to the root window).
constexpr int kPollMs = 1000;

}  // namespace

TrayHostWatch::TrayHostWatch(QObject* parent) : QObject(parent), poll_(new QTimer(this)) {
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, &TrayHostWatch::check);
}

bool TrayHostWatch::xembedTrayOwned() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(0);
    // The 1 asks for the atom only if it exists, so looking does not create it on the server.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()),
        nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE) return false;  // never interned: no tray ever took it
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    // A failed request leaves owner null, which counts as no tray; free() accepts null.
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return owned;
}

void TrayHostWatch::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Subscribed before the first check, so a watcher that registers in between is not missed.
        auto* registration = new QDBusServiceWatcher(kStatusNotifierWatcherService, bus,
                                                     QDBusServiceWatcher::WatchForRegistration, this);
        connect(registration, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::check);
        bus.connect(kStatusNotifierWatcherService, kStatusNotifierWatcherPath, kStatusNotifierWatcherService,
                    "StatusNotifierHostRegistered", this, SLOT(check()));
    }
    check();
    // Only an XEmbed tray can have been found by now, as the bus reply needs the event loop.
    if (!found_) poll_->start();
}

void TrayHostWatch::firstLookOver() {
    if (firstLookOver_) return;
    firstLookOver_ = true;
    emit firstLookDone();
}

void TrayHostWatch::check() {
    if (found_) return;
    if (xembedTrayOwned()) {
        foundOne();
        firstLookOver();
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Queued so that the signal is not emitted from inside start(); later polls queue it again
        // and firstLookOver_ drops the repeats.
        QMetaObject::invokeMethod(this, &TrayHostWatch::firstLookOver, Qt::QueuedConnection);
        return;
    }
    // Asked without blocking: a watcher that hangs must not freeze the application.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kStatusNotifierWatcherService, kStatusNotifierWatcherPath, "org.freedesktop.DBus.Properties", "Get");
    get << kStatusNotifierWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // With a look every 1000 ms and a timeout of 2000 ms, a slow watcher can have more than one
    // call pending.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(get, 2000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        call->deleteLater();
        if (!reply.isError() && reply.value().variant().toBool()) {
            kind_ = Kind::StatusNotifier;
            foundOne();
        }
        // An error or a "no" ends the first look too; coming after foundOne() keeps the two
        // signals in order.
        firstLookOver();
    });
}

void TrayHostWatch::foundOne() {
    // A late reply to an overlapping call stops here instead of announcing the host again.
    if (found_) return;
    found_ = true;
    poll_->stop();
    emit hostFound();
}

}  // namespace corvane
