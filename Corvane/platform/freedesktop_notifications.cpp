#include "platform/freedesktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

namespace corvane {

namespace {

const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
const QString kInterface = "org.freedesktop.Notifications";

// The body as the server that answered `capabilities` shows it as it is: a server that reads
// markup in bodies gets it escaped, one that does not gets it untouched (it would show the
// escapes). A summary is plain text for every server and is never escaped.
QString bodyFor(const QString& body, bool bodyMarkup) {
    return bodyMarkup ? body.toHtmlEscaped() : body;
}

// The "category" hint: a category of our own ("x-vendor.class"), for no standard one says
// "a file changed" or "a daemon stopped".
QString categoryHint(Category category) {
    return category == Category::Status ? QStringLiteral("x-corvane.status")
                                        : QStringLiteral("x-corvane.finding");
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection connection, QObject* parent)
    : NotificationCenter(parent), connection_(std::move(connection)) {
    // Naming the service makes Qt deliver only signals sent by its current owner.
    connection_.connect(kService, kPath, kInterface, "ActionInvoked", this,
                        SLOT(onActionInvoked(uint, QString)));
    connection_.connect(kService, kPath, kInterface, "NotificationClosed", this,
                        SLOT(onNotificationClosed(uint, uint)));
    // Another server may read markup where the last one did not: what was asked of the last
    // one no longer holds, nor do the ids it gave.
    auto* owner =
        new QDBusServiceWatcher(kService, connection_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        forgetServer();
        emit availabilityChanged();
    });
}

void FreedesktopNotifications::forgetServer() {
    bodyMarkup_.reset();
    server_.clear();
    posted_.clear();
    byKey_.clear();
}

void FreedesktopNotifications::post(const QString& title, const QString& body, const NotificationInfo& info,
                                    Urgency urgency, const QString& replaceKey, Category category) {
    if (!connection_.isConnected()) return;  // nowhere to show it
    enqueue({title, body, info, urgency, replaceKey, category});
}

void FreedesktopNotifications::enqueue(const Pending& notification) {
    if (bodyMarkup_) {
        send(notification);
        return;
    }
    // Until the server says whether it reads markup, nothing is sent: the body could not be
    // given in the form it shows as it is.
    waiting_.append(notification);
    if (waiting_.size() > 1) return;  // the question is already asked
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            waiting_.clear();  // no server: nothing can be shown; ask again next time
            return;
        }
        bodyMarkup_ = reply.value().contains("body-markup");
        // Sent to the server that answered, by its own name: one that took the well-known
        // name meanwhile is asked again rather than sent a body meant for another.
        server_ = w->reply().service();
        for (const Pending& waiting : std::exchange(waiting_, {})) send(waiting);
    });
}

void FreedesktopNotifications::send(const Pending& notification) {
    const QString& key = notification.replaceKey;
    if (!key.isEmpty() && inFlight_.contains(key)) {
        // Replaced once the id to replace is known; only the latest is worth showing.
        queuedByKey_.insert(key, notification);
        return;
    }
    if (!key.isEmpty()) inFlight_.insert(key);
    QDBusMessage call =
        QDBusMessage::createMethodCall(server_.isEmpty() ? kService : server_, kPath, kInterface, "Notify");
    QVariantMap hints;
    hints["urgency"] = QVariant::fromValue<uchar>(notification.urgency == Urgency::Critical ? 2 : 1);
    hints["sound-name"] = QString("message-new-instant");
    hints["desktop-entry"] = QString("Corvane");
    hints["category"] = categoryHint(notification.category);
    // The body is a path as reported; a server that reads markup must still show it as is.
    const QString body = bodyFor(notification.body, *bodyMarkup_);
    call << QString("Corvane") << (key.isEmpty() ? uint(0) : byKey_.value(key, 0)) << QString("corvane")
         << notification.title << body << QStringList{"default", tr("Open")} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notification](QDBusPendingCallWatcher* w) { answered(notification, w); });
}

void FreedesktopNotifications::answered(const Pending& notification, QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<uint> reply = *w;
    w->deleteLater();
    const QString& key = notification.replaceKey;
    if (reply.isError() && reply.error().type() == QDBusError::ServiceUnknown && !notification.retried) {
        // The server that answered has gone: whoever serves now is asked, once.
        if (!key.isEmpty()) inFlight_.remove(key);
        forgetServer();
        Pending again = notification;
        again.retried = true;
        enqueue(again);
        return;
    }
    if (!reply.isError()) {
        posted_.insert(reply.value(), notification.info);
        if (!key.isEmpty()) byKey_.insert(key, reply.value());
    }
    if (key.isEmpty()) return;
    inFlight_.remove(key);
    // Through the queue: the server may have changed while this one was on its way.
    if (queuedByKey_.contains(key)) enqueue(queuedByKey_.take(key));
}

void FreedesktopNotifications::postNow(const QString& title, const QString& body,
                                       QDBusConnection connection) {
    if (!connection.isConnected()) return;
    // Whether the server reads markup in bodies first, as `post` asks it; no answer, no
    // server to show anything.
    const QDBusMessage asked = connection.call(
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities"), QDBus::Block, 1000);
    if (asked.type() != QDBusMessage::ReplyMessage) return;
    const bool markup = asked.arguments().value(0).toStringList().contains("body-markup");
    QDBusMessage call = QDBusMessage::createMethodCall(asked.service(), kPath, kInterface, "Notify");
    QVariantMap hints;
    hints["desktop-entry"] = QString("Corvane");
    hints["category"] = categoryHint(Category::Status);
    call << QString("Corvane") << uint(0) << QString("corvane") << title << bodyFor(body, markup)
         << QStringList{} << hints << int(-1);
    connection.call(call, QDBus::Block, 1000);
}

void FreedesktopNotifications::withdrawAll() {
    if (!connection_.isConnected() || posted_.isEmpty()) return;
    const QList<uint> ids = posted_.keys();
    for (qsizetype i = 0; i < ids.size(); ++i) {
        QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
        close << ids[i];
        // The last one waits (briefly) for its answer, so that all of them have left before
        // the application does.
        if (i + 1 < ids.size()) {
            connection_.send(close);
        } else {
            connection_.call(close, QDBus::Block, 500);
        }
    }
    posted_.clear();
    byKey_.clear();
}

void FreedesktopNotifications::askServer(std::function<void(bool answered, const QString& error)> answer) {
    if (!connection_.isConnected()) {
        // No bus, no answer would ever come: answer now, on the next turn of the loop.
        const QString error = connection_.lastError().message();
        QMetaObject::invokeMethod(
            this,
            [answer, error] { answer(false, error.isEmpty() ? QStringLiteral("no session bus") : error); },
            Qt::QueuedConnection);
        return;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetServerInformation");
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [answer](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QString, QString, QString, QString> reply = *w;
        answer(!reply.isError(), reply.isError() ? reply.error().message() : QString());
        w->deleteLater();
    });
}

void FreedesktopNotifications::getAuthorizationStatus(std::function<void(bool)> answer) {
    askServer([answer](bool answered, const QString&) { answer(answered); });
}

void FreedesktopNotifications::requestAuthorization(std::function<void(bool, const QString&)> answer) {
    // The desktop has no permission prompt: a server that answers shows notifications.
    askServer([answer](bool answered, const QString& error) { answer(answered, error); });
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString&) {
    const auto it = posted_.constFind(id);
    if (it == posted_.constEnd()) return;  // not one of ours
    emit responded(*it);
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint) {
    posted_.remove(id);
    // A closed summary is not replaced: the next one is a bubble of its own.
    for (auto it = byKey_.begin(); it != byKey_.end();) {
        it = it.value() == id ? byKey_.erase(it) : std::next(it);
    }
}

}  // namespace corvane
