#include "platform/folder_chooser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QWidget>

namespace corvane {

namespace {

const QString kPortalService = "org.freedesktop.portal.Desktop";
const QString kPortalPath = "/org/freedesktop/portal/desktop";
const QString kRequestInterface = "org.freedesktop.portal.Request";
// Only asking: the dialog itself may stay open as long as the user likes.
constexpr int kCallTimeoutMs = 5000;

// The portal's name for the window the chooser belongs to ("" when it has none).
QString parentWindowHandle(QWidget* parent) {
    if (!parent || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return QStringLiteral("x11:%1").arg(parent->window()->winId(), 0, 16);
}

}  // namespace

PortalFolderChooser::PortalFolderChooser(QObject* parent) : QObject(parent) {}

void PortalFolderChooser::open(QWidget* parent, const QString& title) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(this, &PortalFolderChooser::unavailable, Qt::QueuedConnection);
        return;
    }
    // The request's object path follows from our name and the token: listening on it
    // before asking means no answer can come before we hear it.
    const QString token = QStringLiteral("corvane%1").arg(QRandomGenerator::global()->generate());
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    requestPath_ = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    // Only the portal's own answer counts: a signal names the service it must come from.
    bus.connect(kPortalService, requestPath_, kRequestInterface, "Response", this,
                SLOT(onResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                       "org.freedesktop.portal.FileChooser", "OpenFile");
    const QVariantMap options{
        {"handle_token", token},
        {"directory", true},
        {"modal", false},
        {"multiple", false},
    };
    call << parentWindowHandle(parent) << title << options;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        w->deleteLater();
        if (done_) return;
        if (reply.isError()) {
            // No portal, no chooser in it, or a portal too old to choose folders.
            finish();
            emit unavailable();
            return;
        }
        // An older portal names its request differently: follow the one it gives.
        const QString given = reply.value().path();
        if (given != requestPath_) {
            QDBusConnection::sessionBus().disconnect(kPortalService, requestPath_, kRequestInterface,
                                                     "Response", this, SLOT(onResponse(uint, QVariantMap)));
            requestPath_ = given;
            QDBusConnection::sessionBus().connect(kPortalService, requestPath_, kRequestInterface, "Response",
                                                  this, SLOT(onResponse(uint, QVariantMap)));
        }
    });
}

void PortalFolderChooser::onResponse(uint response, const QVariantMap& results) {
    if (done_) return;
    finish();
    const QStringList uris = results.value("uris").toStringList();
    const QUrl url = uris.isEmpty() ? QUrl() : QUrl(uris.front());
    if (response == 0 && url.isLocalFile()) {
        emit chosen(url);
    } else if (response == 0 || response == 1) {
        emit cancelled();
    } else {
        emit unavailable();  // the portal failed: the user still needs a chooser
    }
}

void PortalFolderChooser::finish() {
    done_ = true;
    QDBusConnection::sessionBus().disconnect(kPortalService, requestPath_, kRequestInterface, "Response",
                                             this, SLOT(onResponse(uint, QVariantMap)));
}

}  // namespace corvane
