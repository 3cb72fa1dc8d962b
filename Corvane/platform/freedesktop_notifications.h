#pragma once

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QHash>
#include <QList>
#include <QSet>
#include <optional>

#include "platform/notification_center.h"

namespace corvane {

/// Notifications through org.freedesktop.Notifications on the session bus. Only
/// asynchronous calls are made, so a slow or missing server never freezes the UI. The
/// "path" and "rule" of each notification are kept by the id the server gives it. Titles go
/// as plain text (as the protocol has them); bodies are escaped for a server that reads
/// markup in them, which is asked before the first one is sent and again whenever another
/// server takes the name.
class FreedesktopNotifications final : public NotificationCenter {
    Q_OBJECT
  public:
    explicit FreedesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus(),
                                      QObject* parent = nullptr);

    /// The category goes as the "category" hint: "x-corvane.finding" or "x-corvane.status".
    void post(const QString& title, const QString& body, const NotificationInfo& info, Urgency urgency,
              const QString& replaceKey = {}, Category category = Category::Finding) override;
    void withdrawAll() override;
    /// Shows one plain notification and waits (up to 2 s) for the server to take it, for a
    /// process about to end, as a status; the body is shown as it is whether or not the server reads
    /// markup. Nothing happens without a notification server.
    static void postNow(const QString& title, const QString& body,
                        QDBusConnection connection = QDBusConnection::sessionBus());
    void getAuthorizationStatus(std::function<void(bool authorized)> answer) override;
    void requestAuthorization(std::function<void(bool granted, const QString& error)> answer) override;

  private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

  private:
    struct Pending {
        QString title;
        QString body;
        NotificationInfo info;
        Urgency urgency;
        QString replaceKey;
        Category category = Category::Finding;
        bool retried = false;  // sent once already, to a server that had gone
    };
    void askServer(std::function<void(bool answered, const QString& error)> answer);
    void enqueue(const Pending& notification);
    void send(const Pending& notification);
    void answered(const Pending& notification, QDBusPendingCallWatcher* watcher);
    void forgetServer();

    QDBusConnection connection_;
    QHash<uint, NotificationInfo> posted_;
    std::optional<bool> bodyMarkup_;       // whether server_ reads markup in bodies; asked per server
    QString server_;                       // the unique name of the server that answered
    QList<Pending> waiting_;               // posted before the server said
    QHash<QString, uint> byKey_;           // the id of the last one posted with a replace key
    QHash<QString, Pending> queuedByKey_;  // the latest for a key whose id is still awaited
    QSet<QString> inFlight_;               // keys whose Notify has not been answered
};

}  // namespace corvane
